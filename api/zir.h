// The token adapter library's public interface.
#pragma once

#include "zir_crypto.h"
#include "zir_device.h"
#include "zir_sign.h"
#include "zir_cert.h"
#include "zir_pin.h"
#include "zir_validity.h"
#include "zir_enrol.h"
