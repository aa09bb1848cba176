// Every way the host process can end. Codes 20 to 26 come before the log exists, so the code
// is their only report; a runtime sub-process ends with the runtime's own code instead. The
// codes themselves are part of the public protocol header, where clients read them.
#pragma once

#include "mirq_tv/protocol.h"
