#include "download/DownloaderIII.h"
