// The result of every stage of a run. 0 is success; each other value names one failure and has
// one message, printed by the driver. The numbers are fixed: code 11 is a slot that no path uses.
#pragma once

namespace quorvel {

enum ResultCode : int {
  RC_COMPLETE = 0,
  RC_TOO_MANY_PARAMS = 1,
  RC_OPEN_HEX = 2,
  RC_OPEN_S2 = 3,
  RC_CLOSE_HEX = 4,
  RC_DISK_FULL = 5,
  RC_CLOSE_S2 = 6,
  RC_BAD_FILE_NAME = 7,
  RC_BAD_DATA = 8,
  RC_NO_FILE_NAME = 9,
  RC_CHECKSUM = 10,
  RC_NO_DATA = 12,
  RC_BAD_RECORD_TYPE = 13,
  RC_UNKNOWN_OPTION = 14,  // the driver's: an argument starting with "--" that is no option
  RC_BAD_OPTION = 15,      // the driver's: an option without its value, with a wrong one, or twice
  RC_READ_HEX = 16,        // the driver's, in the standard mode: a read of the hex file failed
  RC_NO_MEMORY = 17,       // the standard mode's: no memory was left for the map of the image
};

}  // namespace quorvel
