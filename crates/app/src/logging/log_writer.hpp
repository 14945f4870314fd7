#pragma once
// Placeholder: the log writer.
