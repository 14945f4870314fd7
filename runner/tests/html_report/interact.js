// Drives the HTML report in Chromium through playwright-core as a person would: hovers a bar,
// clicks a failed one, types into the filter. Prints one JSON line of what the page showed.
//   node interact.js PLAYWRIGHT_CORE_DIR CHROMIUM REPORT_URL
"use strict";
const [playwrightDir, executablePath, url] = process.argv.slice(2);
const { chromium } = require(playwrightDir);

(async () => {
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath, args, timeout: 60000 });
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    const requests = [];
    page.on("request", (r) => { if (!r.url().startsWith("file:")) requests.push(r.url()); });
    await page.goto(url);
    const seen = { requests };
    const failed = page.locator("rect.bar.o1").first();
    seen.failedIndex = await failed.getAttribute("data-i");
    await failed.hover();
    seen.tipVisible = await page.locator("#tip").isVisible();
    seen.tip = await page.locator("#tip").innerText();
    await failed.click();
    seen.hit = await page.locator(".hit").evaluateAll((els) => els.map((e) => e.id));
    seen.hitInView = await page.locator(".hit").first().isVisible();
    await page.fill("#filter", "parser::");
    await page.waitForTimeout(300);
    seen.matches = await page.locator("#matches").innerText();
    seen.dimmed = await page.locator("rect.bar.dim").count();
    console.log(JSON.stringify(seen));
  } finally {
    await browser.close();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
