/*
 * Parses URL text into the parts of a Url and writes them back out as one string. parse_url cleans
 * the input, cuts off the scheme, then the fragment and the query, and treats what remains as
 * authority and path or as an opaque path. The authority goes to parse_host, which picks IPv6, an
 * opaque host, or a domain that may turn out to be IPv4. Each step hands on normalised,
 * percent-encoded text, so href only joins the stored parts. A failure in any helper comes back as
 * an empty optional and ends the whole parse.
 */
#include "secure/url.hpp"

#include <array>
#include <vector>

#include "lib/hex.hpp"
#include "secure/utf8.hpp"

namespace qevo {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Gives nothing for schemes without a default port. The file scheme is one of them, which is why
// is_special has to name it separately.
std::optional<std::uint16_t> default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Control bytes, 0x7F and everything above are encoded in every set, so non-ASCII text is escaped
// byte by byte. '%' is in no set, so escapes already in the input survive: %20 stays %20 and does
// not become %2520.
bool needs_encoding(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::c0: return false;
    case EncodeSet::fragment: return in(" \"<>`");
    case EncodeSet::query: return in(" \"#<>");
    case EncodeSet::special_query: return in(" \"#<>'");
    case EncodeSet::path: return in(" \"#<>?^`{}");
    case EncodeSet::userinfo: return in(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

std::string percent_encode(std::string_view s, EncodeSet set)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) {
            out += '%';
            // The high four bits come first: byte 0xE9 gives digits 14 and 9, written as %E9.
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Decodes in one pass, so the output is not decoded again. A '%' without two hex digits after it
// is copied as it stands: "%41" becomes "A" (4 * 16 + 1 = 65), while "%4" stays "%4".
std::string percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// One malformed sequence discards the whole result. Empty input also gives an empty vector, so the
// caller must compare with the input to tell the two apart.
std::vector<char32_t> utf8_code_points(std::string_view s)
{
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        auto cp = next_utf8(s, i);
        if (!cp)
            return {};
        out.push_back(*cp);
    }
    return out;
}

// RFC 3492 encoding of one label.
std::optional<std::string> punycode(const std::vector<char32_t>& input)
{
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
    auto adapt = [&](std::uint32_t delta, std::uint32_t points, bool first) {
        delta = first ? delta / damp : delta / 2;
        delta += delta / points;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        return k + (base - tmin + 1) * delta / (delta + skew);
    };
    std::string out;
    // The ASCII characters go first, in their original order, followed by '-' if there were any.
    // The loop below then adds digits that say where each remaining character belongs.
    for (char32_t c : input)
        if (c < 0x80)
            out += static_cast<char>(c);
    std::uint32_t handled = static_cast<std::uint32_t>(out.size());
    const std::uint32_t basic = handled;
    if (basic > 0)
        out += '-';
    std::uint32_t n = 0x80, delta = 0, bias = 72;
    while (handled < input.size()) {
        // Finds the smallest code point not handled yet. Everything below n is already written, so
        // one must exist while handled is less than the input size.
        std::uint32_t m = 0xFFFFFFFF;
        for (char32_t c : input)
            if (c >= n && c < m)
                m = c;
        // Tests by division before the multiplication below, because a wrapped 32-bit delta would
        // silently encode a different name.
        if ((m - n) > (0xFFFFFFFF - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            // Each smaller character passed is one more insertion position to skip. Reaching zero
            // means the counter wrapped, which fails the label.
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            // Writes delta as a variable-length number, lowest digit first. For "bücher", five
            // characters are basic and delta is (0xFC - 0x80) * 6 = 744, plus 1 for passing 'b'.
            // 745 gives digits 10, 21 and 0, that is "kva", so the label becomes "bcher-kva".
            std::uint32_t q = delta;
            for (std::uint32_t k = base;; k += base) {
                // The threshold is kept between tmin and tmax. A digit below it ends the number,
                // so no separator is needed between deltas.
                std::uint32_t t = k <= bias ? tmin : k >= bias + tmax ? tmax : k - bias;
                if (q < t)
                    break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            // Must run before handled is raised, since the first adaptation is recognised by
            // handled still being equal to basic.
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return out;
}

// Converts label by label: ASCII labels are only lower-cased, others become "xn--" plus Punycode.
// No further Unicode mapping is done, so non-ASCII capitals keep their own code points.
std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    auto points = utf8_code_points(domain);
    // Separates malformed UTF-8 from an empty domain, as both arrive here as an empty vector.
    if (points.empty() && !domain.empty())
        return std::nullopt;
    std::string out;
    std::vector<char32_t> label;
    // Appends the collected label to out and clears it for the next one. Empty labels add nothing,
    // so repeated and trailing dots are preserved.
    auto flush = [&]() -> bool {
        bool ascii = true;
        for (char32_t c : label)
            ascii = ascii && c < 0x80;
        if (ascii) {
            for (char32_t c : label)
                out += lower(static_cast<char>(c));
        } else {
            for (char32_t& c : label)
                if (c < 0x80)
                    c = static_cast<unsigned char>(lower(static_cast<char>(c)));
            auto encoded = punycode(label);
            if (!encoded)
                return false;
            out += "xn--" + *encoded;
        }
        label.clear();
        return true;
    };
    for (char32_t c : points) {
        // Ideographic and fullwidth full stops separate labels like ".".
        if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
            if (!flush())
                return std::nullopt;
            out += '.';
        } else {
            label.push_back(c);
        }
    }
    // The last label has no separator after it, so it must be flushed here.
    if (!flush())
        return std::nullopt;
    return out;
}

bool forbidden_host_char(unsigned char c)
{
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':'
        || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool forbidden_domain_char(unsigned char c)
{
    return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Reads one part as hex after "0x", octal after a leading zero, else decimal: "0x10" is 16, "010"
// is 8 and "08" fails. A bare "0x" counts as 0. An empty part gives 0 too, so parse_ipv4 has to
// reject it itself.
std::optional<std::uint64_t> ipv4_number(std::string_view part)
{
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    if (part.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = radix == 16 ? (is_hex(c) ? hex_value(c) : -1) : (is_digit(c) ? c - '0' : -1);
        if (d < 0 || d >= radix)
            return std::nullopt;
        value = value * radix + d;
        // Stops far below the 64-bit limit, so long digit strings cannot wrap. Exact range checks
        // are left to parse_ipv4.
        if (value > 0xFFFFFFFFull * 256)
            return std::nullopt;
    }
    return value;
}

// Always returns at least one part, even for empty input, so callers may use back() without a
// check. The views point into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Decides from the last label alone, ignoring one trailing dot. A host that matches must then
// parse as IPv4 or fail; it never falls back to being a domain, so "a.1" is refused.
bool ends_in_number(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && [&] { for (char c : last) if (!is_digit(c)) return false; return true; }())
        return true;
    if (last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x') {
        for (char c : last.substr(2))
            if (!is_hex(c))
                return false;
        return true;
    }
    return false;
}

std::optional<std::string> parse_ipv4(std::string_view host)
{
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n || (part.empty()))
            return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return std::nullopt;
    // The last number fills all bytes that the earlier ones leave over: with four parts it must be
    // below 256, with two below 2^24, with one below 2^32.
    if (numbers.back() >= (1ull << (8 * (5 - numbers.size()))))
        return std::nullopt;
    // For "127.1" this is 1 + (127 << 24), which prints as 127.0.0.1.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// Takes the text between the brackets, fills eight 16-bit pieces and returns them in shortened
// lower-case form with the brackets added back.
std::optional<std::string> parse_ipv6(std::string_view in)
{
    std::array<std::uint16_t, 8> pieces{};
    std::size_t index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reads past the end as a zero character, which is neither a hex digit nor a separator, so
    // lookahead needs no bounds checks.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return std::nullopt;
        p += 2;
        // "::" takes up one index itself, and compress remembers the position just after it. A
        // second "::" is refused, as the zeros could not be divided between them.
        compress = ++index;
    }
    while (p < in.size()) {
        if (index == 8)
            return std::nullopt;
        if (at(p) == ':') {
            if (compress)
                return std::nullopt;
            ++p;
            compress = ++index;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // A dotted IPv4 tail needs two pieces, so it can start no later than index 6.
            if (length == 0 || index > 6)
                return std::nullopt;
            // The digits were read as hex above, so step back and read them again as decimal.
            p -= length;
            int seen = 0;
            while (p < in.size()) {
                int v = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p)))
                    return std::nullopt;
                while (is_digit(at(p))) {
                    int d = at(p) - '0';
                    // A digit after a leading zero is refused, so "01" fails while "0" passes.
                    if (v == 0)
                        return std::nullopt;
                    v = v < 0 ? d : v * 10 + d;
                    if (v > 255)
                        return std::nullopt;
                    ++p;
                }
                // Two decimal bytes share a piece: 1 then 2 gives 0x0102. The index therefore
                // moves on after the second and fourth byte only.
                pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + v);
                if (++seen == 2 || seen == 4)
                    ++index;
            }
            if (seen != 4)
                return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single colon must be followed by another piece, so "1:" fails.
            if (p >= in.size())
                return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "1::2",
        // compress is 2 and index is 3, so one swap takes the 2 from piece 2 to piece 7.
        std::size_t swaps = index - *compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[*compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        return std::nullopt;
    }
    // Serialise with the first longest run of two or more zero pieces compressed.
    std::size_t best = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && pieces[j] == 0)
            ++j;
        // The strict comparison keeps the first of equally long runs, and starting from length 1
        // leaves a single zero piece written out.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && pieces[i] == 0)
            continue;
        ignore0 = false;
        if (i == best) {
            // The piece before the run has already written its colon, so one more completes "::".
            // Only a run at the start needs both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string hex;
        // The hex.empty() test makes a zero piece print as "0" instead of nothing.
        for (std::uint16_t v = pieces[i]; v || hex.empty(); v >>= 4)
            hex.insert(hex.begin(), digits[v & 15]);
        out += hex;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// Brackets mean IPv6 for every scheme. Without them, a non-special scheme keeps its host as opaque
// text, with neither decoding nor lower-casing.
std::optional<std::string> parse_host(std::string_view input, bool special)
{
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']')
            return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_char(static_cast<unsigned char>(c)))
                return std::nullopt;
        return percent_encode(input, EncodeSet::c0);
    }
    // Decoding comes before the forbidden-character check, so an escaped delimiter such as %2F is
    // caught as '/' and refuses the host.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii || ascii->empty())
        return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c)))
            return std::nullopt;
    // Runs on the converted text, so escaped digits are recognised as an IPv4 address as well.
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s)
{
    if (s == "..")
        return true;
    // Escaped dots count as dots in either case. Only lengths 4 and 6 can match, so other segments
    // skip the copy.
    if (s.size() == 4 || s.size() == 6) {
        std::string l;
        for (char c : s)
            l += lower(c);
        return l == ".%2e" || l == "%2e." || l == "%2e%2e";
    }
    return false;
}

bool windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Splits at slashes, resolves dot segments and encodes the rest, giving each segment a leading
// '/'. Backslashes separate only when special is set. "/a/b/../c" becomes "/a/c".
std::string parse_path(std::string_view input, bool special, bool file)
{
    std::vector<std::string> segments;
    std::size_t start = 0;
    if (!input.empty() && (input[0] == '/' || (special && input[0] == '\\')))
        start = 1;
    std::string_view rest = input.substr(start);
    std::vector<std::string_view> raw;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= rest.size(); ++i) {
        if (i == rest.size() || rest[i] == '/' || (special && rest[i] == '\\')) {
            raw.push_back(rest.substr(from, i - from));
            from = i + 1;
        }
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
        bool last = i + 1 == raw.size();
        auto seg = raw[i];
        if (double_dot(seg)) {
            // ".." at the root is ignored, and a file path keeps its drive: "/C:/../x" becomes
            // "/C:/x".
            if (!segments.empty() && !(file && segments.size() == 1 && windows_drive_letter(segments[0])))
                segments.pop_back();
            // A final dot segment names a directory, so an empty segment keeps the trailing slash:
            // "/a/b/.." becomes "/a/".
            if (last)
                segments.emplace_back();
        } else if (single_dot(seg)) {
            if (last)
                segments.emplace_back();
        } else {
            std::string encoded = percent_encode(seg, EncodeSet::path);
            // Only the first segment of a file path can be a drive; "C|" is normalised to "C:".
            if (file && segments.empty() && windows_drive_letter(encoded))
                encoded[1] = ':';
            segments.push_back(std::move(encoded));
        }
    }
    // Without this, the single empty segment from the split would turn an empty non-special path
    // into "/".
    if (input.empty() && !special)
        return {};
    std::string out;
    for (const auto& s : segments)
        out += "/" + s;
    return out;
}

} // namespace

std::string Url::href() const
{
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty())
                out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port)
            out += ":" + std::to_string(*port);
    } else if (path.size() > 1 && path[0] == '/' && path[1] == '/') {
        // With no host, a path starting with "//" would be read back as an authority. The "/."
        // prefix prevents that and vanishes as a dot segment when parsed again.
        out += "/.";
    }
    out += path;
    if (query)
        out += "?" + *query;
    if (fragment)
        out += "#" + *fragment;
    return out;
}

// Returns nothing for relative references, since a scheme is required. Results are built as new
// strings, so the Url does not depend on raw.
std::optional<Url> parse_url(std::string_view raw)
{
    std::string input;
    {
        // Trims spaces and control characters at both ends, then drops tabs and line breaks
        // everywhere, even inside the scheme. This must come first, because every later step works
        // on views into input.
        std::size_t b = 0, e = raw.size();
        while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20)
            ++b;
        while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20)
            --e;
        for (char c : raw.substr(b, e - b))
            if (c != '\t' && c != '\n' && c != '\r')
                input += c;
    }
    std::string_view s = input;
    if (s.empty() || !is_alpha(s[0]))
        return std::nullopt;
    std::size_t colon = 1;
    while (colon < s.size() && (is_alpha(s[colon]) || is_digit(s[colon]) || s[colon] == '+' || s[colon] == '-' || s[colon] == '.'))
        ++colon;
    if (colon >= s.size() || s[colon] != ':')
        return std::nullopt;

    Url url;
    for (char c : s.substr(0, colon))
        url.scheme += lower(c);
    std::string_view rest = s.substr(colon + 1);
    const bool special = is_special(url.scheme);
    const bool file = url.scheme == "file";

    // Split off fragment and query first: neither can hold the other's delimiter before it.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
        rest = rest.substr(0, hash);
    }
    std::optional<std::string_view> query;
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }
    auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

    bool has_authority = false;
    if (special && !file) {
        // Any number of slashes is accepted here, even none, so "http:example.com" has the host
        // example.com.
        while (!rest.empty() && is_slash(rest.front()))
            rest.remove_prefix(1);
        has_authority = true;
    } else if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        has_authority = true;
    }

    if (has_authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end]))
            ++end;
        std::string_view authority = rest.substr(0, end);
        rest = rest.substr(end);
        // The last '@' ends the user info. Earlier ones belong to it and are stored as %40.
        if (auto at = authority.rfind('@'); at != std::string_view::npos && !file) {
            auto userinfo = authority.substr(0, at);
            authority = authority.substr(at + 1);
            auto sep = userinfo.find(':');
            url.username = percent_encode(userinfo.substr(0, sep), EncodeSet::userinfo);
            if (sep != std::string_view::npos)
                url.password = percent_encode(userinfo.substr(sep + 1), EncodeSet::userinfo);
        }
        std::string_view host_text = authority;
        std::optional<std::string_view> port_text;
        // Colons inside brackets belong to an IPv6 address, so only one outside them starts the
        // port.
        bool in_brackets = false;
        for (std::size_t i = 0; i < authority.size(); ++i) {
            if (authority[i] == '[')
                in_brackets = true;
            else if (authority[i] == ']')
                in_brackets = false;
            else if (authority[i] == ':' && !in_brackets) {
                host_text = authority.substr(0, i);
                port_text = authority.substr(i + 1);
                break;
            }
        }
        if (file && port_text)
            return std::nullopt;
        if (host_text.empty()) {
            // Special schemes other than file need a host. Others may have an empty one, but not
            // together with a port or credentials.
            if (special && !file)
                return std::nullopt;
            if (port_text || !url.username.empty() || !url.password.empty())
                return std::nullopt;
            url.host = "";
        } else {
            auto host = parse_host(host_text, special);
            if (!host)
                return std::nullopt;
            // For file URLs, "localhost" means the same as no host, so both are stored as an empty
            // string.
            url.host = (file && *host == "localhost") ? std::string() : std::move(*host);
        }
        if (port_text && !port_text->empty()) {
            std::uint32_t port = 0;
            for (char c : *port_text) {
                if (!is_digit(c))
                    return std::nullopt;
                port = port * 10 + (c - '0');
                // Checked after each digit, so port cannot overflow however long the text is.
                // Leading zeros are harmless.
                if (port > 65535)
                    return std::nullopt;
            }
            // An empty optional differs from any number, so schemes without a default keep their
            // port, while https with 443 stores none.
            if (default_port(url.scheme) != port)
                url.port = static_cast<std::uint16_t>(port);
        }
        url.path = parse_path(rest, special, file);
        if (special && url.path.empty())
            url.path = "/";
    } else if (file) {
        url.host = "";
        url.path = parse_path(rest, true, true);
        if (url.path.empty())
            url.path = "/";
    } else if (!rest.empty() && rest.front() == '/') {
        url.path = parse_path(rest, special, false);
    } else {
        url.path = percent_encode(rest, EncodeSet::c0); // an opaque path, as in mailto:
    }
    // Encoding waits until here because the set depends on the scheme: only special ones also
    // escape the apostrophe.
    if (query)
        url.query = percent_encode(*query, special ? EncodeSet::special_query : EncodeSet::query);
    return url;
}

} // namespace qevo
