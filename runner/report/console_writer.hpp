#pragma once
// The two console reports the runner chooses between for the pretty (and junit listing) and the
// terse report formats: PrettyReportWriter and TerseReportWriter. Both write through a
// ReportTerminal and implement ReportWriter.

#include "runner/report/pretty_writer.hpp"
#include "runner/report/terse_writer.hpp"
