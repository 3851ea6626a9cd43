#include "ComponentSupport.h"
