/*
 * Supplies the stylesheet and the script of the HTML report as two constant texts for the page to
 * embed. They depend on each other: the script puts classes such as o0 to o6, dim, hatch and hit
 * on what it builds, and the stylesheet gives them their look. Both also count on elements of the
 * page with fixed ids, among them run-data, timeline, all-rows, tip, filter and matches. Renaming
 * a class or an id therefore means changing it in both texts and in the page's markup.
 */
#include "runner/report/html_page.hpp"

namespace runner {

// The view is of a literal and stays valid for the whole program; the text must not contain the
// sequence that closes the raw string. Classes o0 to o6 follow the order of WORDS in the script
// and set both fill, for the SVG bars, and background, for the pills and swatches. The hatch and
// mark shapes take no pointer events, so hovering and clicking reach the bar beneath, which alone
// carries data-i. The hidden rule is marked important so that no display rule can keep a filtered
// element visible.
std::string_view html_page_style() {
  return R"css(
:root{--bg:#f6f7f9;--card:#fff;--ink:#1d2330;--mute:#6b7385;--line:#e3e6ec;
--o0:#2f9e5b;--o1:#d64545;--o2:#a3a9b5;--o3:#3b7dd8;--o4:#e08a1e;--o5:#7a1f2b;--o6:#7d5bbf}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);
font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
code,pre{font:12.5px/1.45 ui-monospace,"DejaVu Sans Mono",Menlo,Consolas,monospace}
header.top{background:var(--card);border-bottom:1px solid var(--line);padding:18px 28px 14px}
.title{display:flex;align-items:center;gap:14px}
h1{font-size:22px;margin:0;font-weight:650}
h2{font-size:16px;margin:0 0 10px;font-weight:650}
h3{font-size:14px;margin:0;font-weight:600;word-break:break-all}
h4{font-size:12px;margin:12px 0 4px;color:var(--mute);text-transform:uppercase;letter-spacing:.04em}
.status{padding:2px 10px;border-radius:999px;font-weight:600;font-size:13px;color:#fff}
.status.good{background:var(--o0)}.status.bad{background:var(--o1)}
.counts{display:flex;flex-wrap:wrap;gap:10px;margin:14px 0 10px}
.count{background:var(--bg);border:1px solid var(--line);border-radius:8px;padding:6px 14px;
min-width:92px}
.count b{display:block;font-size:20px;font-variant-numeric:tabular-nums}
.count span{color:var(--mute);font-size:12px}
#count-failed b{color:var(--o1)}#count-passed b{color:var(--o0)}
.facts{display:grid;grid-template-columns:max-content 1fr;gap:2px 14px;margin:0;font-size:13px}
.facts dt{color:var(--mute)}.facts dd{margin:0;word-break:break-all}
main{padding:18px 28px 40px;max-width:1600px}
section{background:var(--card);border:1px solid var(--line);border-radius:10px;padding:14px 16px;
margin-bottom:18px}
.bar-head{display:flex;align-items:center;gap:14px;margin-bottom:8px}
.bar-head h2{margin:0}
#filter{margin-left:auto;width:280px;padding:6px 10px;border:1px solid var(--line);
border-radius:6px;font:inherit}
#matches{color:var(--mute);font-size:12px;min-width:90px}
.legend{display:flex;flex-wrap:wrap;gap:14px;color:var(--mute);font-size:12px;margin-bottom:6px}
.legend span{display:inline-flex;align-items:center;gap:5px}
.sw{display:inline-block;width:14px;height:10px;border-radius:2px}
.sw.rerun{background:repeating-linear-gradient(45deg,#888 0 2px,#ddd 2px 4px)}
.sw.restart{width:2px;height:12px;background:#111}
#timeline{overflow-x:auto;position:relative}
svg text{font-size:11px;fill:var(--mute)}
.lane-bg{fill:#f1f3f6}.grid{stroke:var(--line)}
.bar{cursor:pointer}.bar:hover{stroke:#111;stroke-width:1}
.o0{fill:var(--o0);background:var(--o0)}.o1{fill:var(--o1);background:var(--o1)}
.o2{fill:var(--o2);background:var(--o2)}.o3{fill:var(--o3);background:var(--o3)}
.o4{fill:var(--o4);background:var(--o4)}.o5{fill:var(--o5);background:var(--o5)}
.o6{fill:var(--o6);background:var(--o6)}
.bar.o5,.bar.o4{stroke:#111;stroke-width:1}
.bar.dim{opacity:.12}.hatch{fill:url(#hatch);pointer-events:none}
.restart{stroke:#111;stroke-width:2;stroke-dasharray:4 3}
svg text.restart-label{fill:#111;font-weight:600}
.mark{stroke:#111;stroke-width:2;fill:none;pointer-events:none}
#tip{position:fixed;z-index:5;background:#1d2330;color:#fff;padding:7px 10px;border-radius:6px;
font-size:12px;pointer-events:none;max-width:520px;box-shadow:0 4px 14px rgba(0,0,0,.2)}
#tip b{display:block;word-break:break-all;margin-bottom:2px}
.pill{display:inline-block;padding:1px 8px;border-radius:999px;color:#fff;font-size:11.5px;
font-weight:600;white-space:nowrap}
.failure{border:1px solid var(--line);border-left:4px solid var(--o1);border-radius:8px;
padding:10px 14px;margin:10px 0}
.failure header{display:flex;align-items:center;gap:10px}
.failure .dur{margin-left:auto;color:var(--mute);font-size:12px}
.headline{font-weight:600;margin:8px 0 2px;word-break:break-word}
.where{color:var(--mute);margin:0;font-size:12.5px}
.tag{background:#fff4e0;color:#7a4b00;border-radius:4px;padding:0 6px;margin-left:6px}
pre{background:#f6f7f9;border:1px solid var(--line);border-radius:6px;padding:8px 10px;margin:0;
overflow:auto;max-height:360px;white-space:pre-wrap;word-break:break-word}
pre.notice{background:#fff6f6;border-color:#f1d0d0}
details summary{cursor:pointer;color:var(--mute);margin-top:10px;font-size:12.5px}
.columns{display:grid;grid-template-columns:1fr 1fr;gap:18px}
.columns section{margin-bottom:18px}
@media (max-width:1000px){.columns{grid-template-columns:1fr}}
table{border-collapse:collapse;width:100%;font-size:13px}
th{text-align:left;color:var(--mute);font-weight:600;border-bottom:1px solid var(--line);
padding:4px 8px}
td{padding:3px 8px;border-bottom:1px solid #f0f2f5;word-break:break-all}
.num{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tr.hit td,article.hit{background:#fff8d6}
a{color:#2f62c7;text-decoration:none}a:hover{text-decoration:underline}
.n{color:var(--mute);font-weight:500}.none{color:var(--mute);margin:0}
#all tbody tr{content-visibility:auto;contain-intrinsic-size:auto 24px}
[hidden]{display:none!important}
)css";
}

// The script must run after the elements it looks up exist. Each test is an array: name, outcome
// index, start, end, lane from 0, flags, duration, with times in microseconds. Flag 1 means ran
// again, 4 no span, and 2 gives the row the id "r" plus index, leaving "t" plus index free for the
// element a click scrolls to. Rows, lower-case names and tests share one index, so filtering
// relies on their order; bars has gaps. Names go through esc before they reach innerHTML. With an
// end of 3000000, niceStep(375000) gives 500000, a grid line every half second.
std::string_view html_page_script() {
  return R"js(
(function () {
  "use strict";
  var data = JSON.parse(document.getElementById("run-data").textContent);
  var tests = data.tests;
  var WORDS = ["passed", "failed", "ignored", "measured", "time limit", "crashed",
    "interrupted"];
  var LANE = 16, GAP = 4, TOP = 22, LEFT = 70;
  function esc(s) {
    return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
  }
  function fmt(us) {
    if (us < 1000) return us + " \u00b5s";
    if (us < 1e6) return (us / 1000).toFixed(1) + " ms";
    return (us / 1e6).toFixed(2) + " s";
  }
  function niceStep(raw) {
    var p = Math.pow(10, Math.floor(Math.log10(Math.max(raw, 1))));
    var m = raw / p;
    return (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * p;
  }

  // The timeline: one lane per test thread, one bar per test that ran.
  var box = document.getElementById("timeline");
  var width = Math.max(box.clientWidth, 640);
  var end = Math.max(data.end, 1), lanes = data.lanes;
  var plot = width - LEFT - 10;
  var height = TOP + lanes * (LANE + GAP) + 6;
  function x(us) { return LEFT + us / end * plot; }
  var svg = ['<svg id="lanes" xmlns="http://www.w3.org/2000/svg" width="' + width +
    '" height="' + height + '"><defs><pattern id="hatch" width="5" height="5" ' +
    'patternUnits="userSpaceOnUse" patternTransform="rotate(45)"><rect width="2" height="5" ' +
    'fill="rgba(255,255,255,.6)"/></pattern></defs>'];
  var l, i;
  for (l = 0; l < lanes; l++) {
    var ly = TOP + l * (LANE + GAP);
    svg.push('<rect class="lane-bg" x="' + LEFT + '" y="' + ly + '" width="' + plot +
      '" height="' + LANE + '"/><text x="4" y="' + (ly + LANE - 4) + '">thread ' + (l + 1) +
      '</text>');
  }
  var step = niceStep(end / 8);
  for (var v = 0; v <= end; v += step) {
    svg.push('<line class="grid" x1="' + x(v) + '" x2="' + x(v) + '" y1="' + (TOP - 6) +
      '" y2="' + (height - 4) + '"/>');
    if (x(v) < width - 60) {
      svg.push('<text class="tick" x="' + (x(v) + 2) + '" y="12">' + fmt(v) + '</text>');
    }
  }
  for (i = 0; i < tests.length; i++) {
    var t = tests[i];
    if (t[5] & 4 || t[1] === 2) continue;  // no span, or ignored: it never ran
    // Bars of one lane that touch keep a hairline between them.
    var bx = x(t[2]), bw = x(t[3]) - bx, by = TOP + t[4] * (LANE + GAP);
    bw = Math.max(bw > 4 ? bw - 1 : bw, 1.5);
    var geo = '" x="' + bx.toFixed(1) + '" y="' + by + '" width="' + bw.toFixed(1) +
      '" height="' + LANE + '"';
    svg.push('<rect class="bar o' + t[1] + (t[5] & 1 ? " rerun" : "") + '" data-i="' + i +
      geo + ' rx="2"/>');
    if (t[5] & 1) svg.push('<rect class="hatch' + geo + '/>');
    // A crash ends in a cross, a time limit in a bar across the lane: drawn, not glyphs, so
    // that no font is needed.
    var ex = bx + bw + 2.5, ey = by + 3, eh = LANE - 6;
    if (t[1] === 5) {
      svg.push('<path class="mark" d="M' + ex.toFixed(1) + ' ' + ey + 'l' + eh + ' ' + eh + 'm0 -' +
        eh + 'l-' + eh + ' ' + eh + '"/>');
    } else if (t[1] === 4) {
      svg.push('<path class="mark" d="M' + ex.toFixed(1) + ' ' + (by - 1) + 'v' + (LANE + 2) +
        '"/>');
    }
  }
  for (i = 0; i < data.restarts.length; i++) {
    var rx = x(data.restarts[i]);
    svg.push('<line class="restart" x1="' + rx + '" x2="' + rx + '" y1="' + (TOP - 6) +
      '" y2="' + (height - 2) + '"/>');
  }
  svg.push("</svg>");
  box.innerHTML = svg.join("");
  var bars = {};
  Array.prototype.forEach.call(box.querySelectorAll(".bar"), function (b) {
    bars[b.getAttribute("data-i")] = b;
  });

  // The table of all tests, in the order their results arrived.
  var rows = [];
  for (i = 0; i < tests.length; i++) {
    var r = tests[i];
    rows.push('<tr id="' + (r[5] & 2 ? "r" : "t") + i + '"><td>' + esc(r[0]) +
      '</td><td><span class="pill o' + r[1] + '">' + WORDS[r[1]] + (r[5] & 1 ? " (ran again)" : "") +
      '</span></td><td class="num">' + (r[5] & 4 ? "" : fmt(r[2])) + '</td><td class="num">' +
      (r[1] === 2 ? "" : fmt(r[6])) + '</td><td class="num">' + (r[5] & 4 ? "" : r[4] + 1) +
      '</td></tr>');
  }
  var body = document.getElementById("all-rows");
  body.innerHTML = rows.join("");
  var rowEls = body.rows;

  // Hover names a bar's test; a click goes to its entry.
  var tip = document.getElementById("tip");
  box.addEventListener("mousemove", function (e) {
    var i = e.target.getAttribute && e.target.getAttribute("data-i");
    if (i === null || i === undefined) { tip.hidden = true; return; }
    var t = tests[i];
    tip.innerHTML = "<b>" + esc(t[0]) + "</b>" + WORDS[t[1]] + (t[5] & 1 ? ", ran again" : "") +
      " \u00b7 " + fmt(t[6]) + "<br>from " + fmt(t[2]) + " to " + fmt(t[3]) + ", thread " +
      (t[4] + 1);
    tip.hidden = false;
    var left = Math.min(e.clientX + 14, window.innerWidth - tip.offsetWidth - 8);
    tip.style.left = left + "px";
    tip.style.top = (e.clientY + 16) + "px";
  });
  box.addEventListener("mouseleave", function () { tip.hidden = true; });
  function go(i) {
    var el = document.getElementById("t" + i);
    if (!el) return;
    el.scrollIntoView({block: "center"});
    el.classList.add("hit");
    setTimeout(function () { el.classList.remove("hit"); }, 1600);
  }
  box.addEventListener("click", function (e) {
    var i = e.target.getAttribute && e.target.getAttribute("data-i");
    if (i !== null && i !== undefined) go(i);
  });

  // The filter over the names: bars that do not match fade, entries and rows hide.
  var lower = tests.map(function (t) { return t[0].toLowerCase(); });
  var named = document.querySelectorAll("[data-name]");
  var input = document.getElementById("filter"), count = document.getElementById("matches");
  var pending = 0;
  function apply() {
    var q = input.value.trim().toLowerCase(), n = 0;
    for (var i = 0; i < tests.length; i++) {
      var hit = !q || lower[i].indexOf(q) >= 0;
      if (hit) n++;
      if (bars[i]) bars[i].classList.toggle("dim", !hit);
      rowEls[i].hidden = !hit;
    }
    for (var k = 0; k < named.length; k++) {
      named[k].hidden = q && named[k].getAttribute("data-name").toLowerCase().indexOf(q) < 0;
    }
    count.textContent = q ? n + " of " + tests.length : "";
  }
  input.addEventListener("input", function () {
    clearTimeout(pending);
    pending = setTimeout(apply, 80);
  });
  // A link may carry a filter: report.html#filter=parser::
  var asked = /^#filter=(.*)$/.exec(location.hash);
  if (asked) {
    input.value = decodeURIComponent(asked[1]);
    apply();
  }
  document.documentElement.setAttribute("data-rendered-ms", Math.round(performance.now()));
})();
)js";
}

}  // namespace runner
