#include "metrics_http.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace owtool {
namespace {

const char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";
const char kTextType[] = "text/plain; charset=utf-8";
const char kMetricsPath[] = "/metrics";

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 505: return "HTTP Version Not Supported";
    default: break;
  }
  return "Error";
}

const char* RefusalText(int status) {
  switch (status) {
    case 404: return "only GET and HEAD of /metrics are served here\n";
    case 408: return "the request did not arrive in time\n";
    case 414: return "the request line is too long\n";
    case 431: return "the request head is too large\n";
    case 505: return "only HTTP/1.0 and HTTP/1.1 are served here\n";
    default: break;
  }
  return "malformed request\n";
}

// Every answer ends its connection: one request per connection is all a
// scraper needs, and it leaves no idle connection to hold.
std::string Answer(int status, const char* type, const std::string& body, bool withBody) {
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
  answer += std::string("Content-Type: ") + type + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Connection: close\r\n\r\n";
  if (withBody) answer += body;
  return answer;
}

// A token's characters (RFC 9110's tchar): methods and header names.
bool TokenCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool Token(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!TokenCharacter(c)) return false;
  }
  return true;
}

// Printable and no blank: what a request target may hold.
bool TargetText(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// A header's value may hold blanks and tabs, but no other control byte.
bool FieldValueText(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The head's lines, line ends taken off, leading empty lines skipped.
std::vector<std::string> HeadLines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = head.find('\n'); end != std::string::npos; end = head.find('\n', start)) {
    std::string line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty() && lines.empty()) continue;
    if (line.empty()) break;
    lines.push_back(std::move(line));
  }
  return lines;
}

struct RequestLine {
  std::string method;
  std::string target;
};

// The status that refuses the request line; 0 when it is well formed, with
// *request set. A line without a version is HTTP/0.9's, which is not served.
int ReadRequestLine(const std::string& line, RequestLine* request) {
  const std::size_t first = line.find(' ');
  if (first == std::string::npos) return 400;
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string::npos) return 400;
  const std::string method = line.substr(0, first);
  const std::string target = line.substr(first + 1, second - first - 1);
  const std::string version = line.substr(second + 1);
  if (!Token(method) || !TargetText(target)) return 400;
  const bool versionForm = version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 && version[5] >= '0' &&
                           version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
  if (!versionForm) return 400;
  if (version[5] != '1') return 505;
  request->method = method;
  request->target = target;
  return 0;
}

// A header line is "name: value"; a line that starts with a blank would
// continue the one before, a form HTTP/1.1 no longer allows.
bool HeaderLine(const std::string& line) {
  const std::size_t colon = line.find(':');
  return colon != std::string::npos && Token(line.substr(0, colon)) && FieldValueText(line.substr(colon + 1));
}

}  // namespace

HeadProgress ScanHead(const std::string& bytes, std::size_t maxBytes, std::size_t maxLines, std::size_t* headEnd) {
  std::size_t lines = 0;
  std::size_t start = 0;
  for (std::size_t end = bytes.find('\n'); end != std::string::npos; end = bytes.find('\n', start)) {
    if (end + 1 > maxBytes) return lines == 0 ? HeadProgress::RequestLineTooLong : HeadProgress::TooLarge;
    const bool empty = end == start || (end == start + 1 && bytes[start] == '\r');
    // A request line without a version is all an HTTP/0.9 client sends: it
    // would wait for its answer, and we for an empty line, until the deadline.
    if (!empty && lines == 0 &&
        std::count(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end),
                   ' ') < 2) {
      return HeadProgress::NoVersion;
    }
    start = end + 1;
    if (empty && lines > 0) {
      *headEnd = start;
      return HeadProgress::Complete;
    }
    if (!empty && ++lines > maxLines) return HeadProgress::TooLarge;
  }
  if (bytes.size() > maxBytes) return lines == 0 ? HeadProgress::RequestLineTooLong : HeadProgress::TooLarge;
  return HeadProgress::Incomplete;
}

std::string AnswerToHead(const std::string& head, const std::function<std::string()>& exposition) {
  const std::vector<std::string> lines = HeadLines(head);
  if (lines.empty()) return AnswerWithStatus(400);
  // An answer to HEAD has no body, whatever its status: the client reads
  // none, and would take one for the start of a next answer.
  const bool headOnly = lines[0].rfind("HEAD ", 0) == 0;
  const auto refuse = [headOnly](int status) { return Answer(status, kTextType, RefusalText(status), !headOnly); };
  RequestLine request;
  if (const int refusal = ReadRequestLine(lines[0], &request); refusal != 0) return refuse(refusal);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!HeaderLine(lines[i])) return refuse(400);
  }
  // A query changes nothing: the exposition is one.
  const std::string path = request.target.substr(0, request.target.find('?'));
  if ((headOnly || request.method == "GET") && path == kMetricsPath) {
    return Answer(200, kExpositionType, exposition(), !headOnly);
  }
  return refuse(404);
}

std::string AnswerWithStatus(int status) { return Answer(status, kTextType, RefusalText(status), true); }

}  // namespace owtool
