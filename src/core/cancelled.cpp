/*
 * Builds the one fixed error value that stands for cancelled work.
 */
#include "core/cancelled.hpp"

namespace quenlow {

AppError error_cancelled() { return error_new("cancelled", "The operation was cancelled."); }

}  // namespace quenlow
