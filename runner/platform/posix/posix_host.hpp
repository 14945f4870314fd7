#pragma once
// What the POSIX platform files share. Included only by runner/platform/posix/.

namespace runner::platform {

// A descriptor just opened, moved above the standard streams' 0 to 2 when it took one of them
// (they were closed), so that nothing printed to a standard stream lands in the file. Returns the
// descriptor, or -1 with errno set (the original is closed then).
int keep_off_standard_streams(int descriptor);

}  // namespace runner::platform
