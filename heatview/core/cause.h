// Why a cycle of the worker brought no reading. The cause travels as this
// value to the edge, where cause_text words it for the window.
#ifndef HEATVIEW_CORE_CAUSE_H
#define HEATVIEW_CORE_CAUSE_H

namespace heatview {

enum class Cause {
  None,             // a reading
  PortNotOpen,      // the port did not open (at the start or when tried again)
  NoAdapter,        // the port is open but nothing echoes
  NoSensor,         // nobody answers the reset, or the named sensor does not answer
  SeveralSensors,   // no sensor named, and more than one on the bus
  NotAThermometer,  // the one device on the bus is no DS18B20/DS18S20
  BadReadings,      // the sensor answers, but what it sends fails its check
  PowerOn,          // the sensor has just been powered and has not converted yet
  PowerLost,        // the sensor's conversion lost its power
  Confirming,       // a DS18S20 reads 85.0, its power-on value too: the next conversion confirms it
  AdapterLost,      // the port failed under us; it is opened again by name
};

}  // namespace heatview

#endif
