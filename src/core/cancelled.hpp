// The error of work stopped at the user's request, for code that knows no
// operation: it only asks a cancel check.
#pragma once

#include "core/error.hpp"

namespace quenlow {

AppError error_cancelled();  // "cancelled" / "The operation was cancelled."

}  // namespace quenlow
