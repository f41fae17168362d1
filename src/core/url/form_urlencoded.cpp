// application/x-www-form-urlencoded parsing and serialisation.
#include "core/text.hpp"
#include "core/url/url_internal.hpp"

namespace quenlow::url {
namespace {

// One pass in which '+' is tested on the raw input, so a '+' that comes from an escape survives:
// "a+b%2Bc" gives "a b+c".
std::string decode_form_part(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < part.size() && is_ascii_hex(part[i + 1]) && is_ascii_hex(part[i + 2])) {
      out.push_back(static_cast<char>(hex_value(part[i + 1]) * 16 + hex_value(part[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The repair has to follow decoding, because escapes such as "%FF" can produce invalid UTF-8
  // from plain ASCII input.
  if (!utf8_is_valid(out)) out = utf8_sanitize(out);
  return out;
}

void encode_form_part(std::string& out, std::string_view text) {
  // Owns the repaired copy that text is pointed at below, so it has to live until the loop ends.
  std::string storage;
  if (!utf8_is_valid(text)) {
    storage = utf8_sanitize(text);
    text = storage;
  }
  for (char c : text) {
    if (c == ' ')
      out.push_back('+');
    else
      append_encoded(out, static_cast<unsigned char>(c), kFormSet);
  }
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    std::string_view sequence = input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Empty sequences yield no pair, but a missing '=' still does: "a=1&&b" gives ("a", "1") and
    // ("b", ""). Only the first '=' splits, so "a=b=c" has the value "b=c".
    if (!sequence.empty()) {
      std::size_t eq = sequence.find('=');
      std::string_view name = sequence.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : sequence.substr(eq + 1);
      pairs.emplace_back(decode_form_part(name), decode_form_part(value));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its '=', so a non-empty out means that a pair came before, even
    // one with an empty name and value.
    if (!out.empty()) out.push_back('&');
    encode_form_part(out, name);
    out.push_back('=');
    encode_form_part(out, value);
  }
  return out;
}

}  // namespace quenlow::url
