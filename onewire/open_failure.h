// Why a port would not open, from the system's error. The driver reports
// only that the open failed; errno says which of the few things a user can
// mend it was. Each program words the kind in its own voice.
#ifndef ONEWIRE_OPEN_FAILURE_H
#define ONEWIRE_OPEN_FAILURE_H

#include <string>

namespace onewire {

enum class OpenFailure {
  Unknown,    // the system left no error
  Missing,    // no such device: a wrong name, or the adapter is unplugged
  Denied,     // no permission: the user is not in the port's group
  Busy,       // another program holds the port
  NotSerial,  // the name is no serial port
  Other,      // anything else; the system's text says what
};

// The kind of errno (0 when the system left none).
OpenFailure ClassifyOpenFailure(int systemError);

// What to do when the driver refused the open for WIRELINK_ADAPTER's value
// (ErrAdapterSetting): "WIRELINK_ADAPTER=VALUE: use auto, passive or
// ds2480b", the value's bytes outside printable ASCII shown as '?'.
std::string AdapterSettingAdvice();

}  // namespace onewire

#endif
