// The token key operations live with the token-key provider, below this layer.
#pragma once

#include "provider/TokenKeyOps.h"
