// What the metrics server makes of a request's bytes and what it answers,
// decided without a socket: where the request head ends, whether it is too
// large, and the whole answer to it.
#ifndef OWTOOL_METRICS_HTTP_H
#define OWTOOL_METRICS_HTTP_H

#include <cstddef>
#include <functional>
#include <string>

namespace owtool {

enum class HeadProgress {
  Incomplete,          // no empty line yet, and within the limits
  Complete,            // *headEnd is just past the empty line that ends it
  RequestLineTooLong,  // the first line alone passes maxBytes
  NoVersion,           // the first line has no version: HTTP/0.9's "GET /path", or less
  TooLarge,            // the head passes maxBytes, or has more than maxLines lines
};

// Where the request head in bytes stands (everything the client sent so
// far). Lines end in LF or CRLF; empty lines before the request line are
// skipped, as HTTP/1.1 allows.
HeadProgress ScanHead(const std::string& bytes, std::size_t maxBytes, std::size_t maxLines, std::size_t* headEnd);

// The whole answer to a complete head (as ScanHead found it): status line,
// headers with "Connection: close", and the body (none for HEAD, whatever
// the status). exposition is called for GET and HEAD of /metrics only.
std::string AnswerToHead(const std::string& head, const std::function<std::string()>& exposition);

// The whole answer with this status and a short text body: a refusal
// (400, 404, 408, 414, 431, 505).
std::string AnswerWithStatus(int status);

}  // namespace owtool

#endif
