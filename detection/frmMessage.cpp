#include "detection/frmMessage.h"
