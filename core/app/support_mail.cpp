/*
 * Builds the text and mailto link of two mails. feedback() and support() differ only in their
 * subject and in what stands above the footer; both hand the finished plain text to mailLink(),
 * which encodes subject and body exactly once. Callers pass the stamp and system lines in, usually
 * from stampLine() and systemLine(), so nothing here reads the machine. The one shared state is a
 * constant table built on first use.
 */
#include "core/app/support_mail.h"

#include <array>
#include <cctype>

#include "core/app/links.h"

namespace tsr::SupportMail {

namespace {

// The query characters (unreserved, sub-delims, ":", "@", "/", "?") less
// the ones that would end a subject or a body early.
const std::array<bool, 256>& allowed() {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    // Stops at 127, so each byte of a multi-byte UTF-8 character stays false and gets escaped.
    for (int c = 0; c < 128; ++c) t[c] = std::isalnum(c) != 0;
    for (unsigned char c : std::string_view("-._~!$'()*,;:@/")) t[c] = true;
    return t;
  }();
  return table;
}

std::string mailLink(std::string_view subject, const std::string& body,
                     const MakerAddresses& addresses) {
  return "mailto:" + Links::supportEmail(addresses) + "?subject=" + encode(subject) +
         "&body=" + encode(body);
}

}  // namespace

std::string stampLine(const BuildInfo& build) { return "Tessarine " + build.stamp(); }

std::string systemLine(const OperatingSystemVersion& version) {
  std::string line = "Linux " + std::to_string(version.major) + "." + std::to_string(version.minor);
  if (version.patch != 0) line += "." + std::to_string(version.patch);
  return line;
}

std::string footer(std::string_view stamp, std::string_view system,
                   const std::optional<std::string>& supportId) {
  std::string text = "---\n" + std::string(stamp) + "\n" + std::string(system);
  if (supportId) text += "\nSupport ID: " + *supportId;
  return text;
}

std::string encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // Without the unsigned cast a byte above 0x7F could be negative and index outside the table.
    // As an example, "é" is the bytes C3 A9 and becomes "%C3%A9"; a line feed becomes "%0A".
    const auto c = static_cast<unsigned char>(ch);
    if (allowed()[c]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string feedback(std::string_view stamp, std::string_view system,
                     const std::optional<std::string>& supportId, const MakerAddresses& addresses) {
  // The two line feeds leave room above the footer for the user's own words.
  return mailLink(feedbackSubject, "\n\n" + footer(stamp, system, supportId), addresses);
}

std::string support(std::string_view stamp, std::string_view system,
                    const std::optional<std::string>& supportId, const MakerAddresses& addresses) {
  return mailLink(supportSubject, std::string(prompt) + "\n\n" + footer(stamp, system, supportId),
                  addresses);
}

}  // namespace tsr::SupportMail
