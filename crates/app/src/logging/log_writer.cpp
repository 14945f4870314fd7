#include "logging/log_writer.hpp"
