#include "kit/menubar/MenuModel.h"

// The records are plain values; their operations live with the menu shell.
