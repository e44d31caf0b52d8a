// owsim's control verbs, one table: what each verb is called, how many words
// follow it, what the help line shows for it, how its words are read and what
// it does to the running simulator. Adding a verb is one row and its handlers.
#ifndef OWSIM_CONTROL_VERBS_H
#define OWSIM_CONTROL_VERBS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bus_model.h"
#include "echo_queue.h"
#include "sim_config.h"

namespace owsim {

// What control lines change in a running simulator.
struct ControlledLine {
  BusModel& bus;
  EchoQueue& echoes;          // the adapter's way back: latency, stalls, USB packets
  bool& noAdapter;            // true: no echo comes back, as with nothing on the port
  double conversionScale;     // for the devices attached
  std::uint64_t nowUs;        // when the line is obeyed, on the echo queue's clock
};

// What obeying a control line gave: the reply for the user (without its
// newline), and whether the devices or their temperatures changed, so that
// drift wanders around the new settings.
struct ControlReply {
  std::string text;
  bool devicesChanged = false;
};

// How many words may follow a verb; any other count makes the line an unknown
// command. A verb that explains a wrong count itself takes any here.
struct WordCount {
  std::size_t min;
  std::size_t max;
  bool Allows(std::size_t count) const { return count >= min && count <= max; }
};

struct ControlVerb {
  const char* verb;           // in lower case; typed in any case
  ControlCommand::Kind kind;  // what the line asks for, unless `read` says otherwise
  WordCount arguments;
  const char* help;           // its words on the help line after the verb; nullptr keeps it off the line
  const char* detail;         // its words in full and what they mean, for `help VERB`; nullptr: the help words
  // Reads the words after the verb into a command of `kind`. Empty on
  // success; otherwise what is wrong. nullptr: the verb takes no words.
  std::string (*read)(const std::vector<std::string>& words, ControlCommand* command);
  // Does what the command asks. nullptr: nothing to do here (quit ends the
  // server's loop before it gets here).
  ControlReply (*obey)(const ControlCommand& command, ControlledLine& line);
};

// The row for `verb` (in lower case), or nullptr for a verb nobody knows.
const ControlVerb* FindControlVerb(const std::string& verb);

// The verbs and their words, as `help` answers: "set [ROM] TEMP | attach ...".
std::string ControlHelpLine();

// One verb in full, as `help VERB` answers: its words, then what they mean.
std::string ControlVerbHelp(const ControlVerb& verb);

// What a verb takes, for a line with too few or too many words after it:
// "detach takes ROM|all".
std::string ControlVerbWords(const ControlVerb& verb);

// Does what a command from ParseControlLine asks. Nothing for a blank line, a
// comment or quit; a failure is a reply that starts "error: ".
std::optional<ControlReply> ObeyControl(const ControlCommand& command, ControlledLine& line);

}  // namespace owsim

#endif
