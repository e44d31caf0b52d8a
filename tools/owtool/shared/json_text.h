// JSON as owtool writes it wherever a program reads it: read's documents,
// Home Assistant's discovery configs, the metrics' sample values.
#ifndef OWTOOL_JSON_TEXT_H
#define OWTOOL_JSON_TEXT_H

#include <string>

namespace owtool {

// A JSON string of any bytes: escaped where JSON wants it, and every byte
// that is not part of valid UTF-8 replaced by U+FFFD, so that the document
// stays valid whatever a port or sensor is called.
std::string JsonString(const std::string& text);

// The shortest text that reads back as the same double, so a reading keeps
// every sixteenth: 21.5 as "21.5", -10.125 as "-10.125", zero as "0".
std::string JsonNumber(double value);

}  // namespace owtool

#endif
