// The release key text built into this program, and (test builds only) the
// test CA that the release client trusts in place of the system's.
#pragma once

#include <string_view>

namespace quenlow {

std::string_view release_key_text();
// Empty outside test builds.
std::string_view release_test_ca_pem();

}  // namespace quenlow
