#pragma once
// Whether the console report colours: auto (capture on and standard output a terminal), always
// or never.

namespace runner {

enum class ColorChoice { auto_detect, always, never };

}  // namespace runner
