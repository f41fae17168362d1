// Finding a workspace of the library by its id. Callers word the "missing"
// error themselves: the same absence reads differently while Unity starts,
// during a migration or in a review.
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "store/library.hpp"

namespace quenlow {

// The workspace with this id, or `missing` as the error.
Result<ProjectRecord*> workspace_find(Library& library, std::string_view id, const AppError& missing);
Result<const ProjectRecord*> workspace_find(const Library& library, std::string_view id, const AppError& missing);

}  // namespace quenlow
