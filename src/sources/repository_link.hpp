// Repository links (quenlow://vpm/addrepo?url=..., vcc://vpm/addrepo?...,
// or a plain http(s) listing address) and the check every SourceSpec passes
// before a source is used.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "records/repository_record.hpp"

namespace quenlow {

inline constexpr std::size_t kSourceLabelMax = 120;

// Reads one link into a checked spec (no name, enabled). Errors:
// "source_link", "source_header", and those of source_spec_check.
Result<SourceSpec> repository_link_parse(std::string_view text);

// A link the user reviews on its own (the inbox, source_link_parse): also
// refused when it would send its headers over plain HTTP, so the refusal
// shows before anything can be added. Errors: those above and
// "repository_headers_insecure".
Result<SourceSpec> repository_link_read(std::string_view text);

// Address (a local "file:" listing or an http(s) URL), headers and label.
// Errors: "source_url", "invalid_url", "repository_headers",
// "repository_header", "source_name". The SourceSpec is left unchanged.
Result<void> source_spec_check(const SourceSpec& spec);

// Body of source_link_parse: the checked SourceSpec as compact JSON.
Result<std::string> source_link_parse(std::string_view input);

}  // namespace quenlow
