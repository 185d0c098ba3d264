#include "ui/scale/scale_windows.hpp"
