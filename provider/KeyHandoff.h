// Handing a key made by the library (public parts + token operations) to the
// token-key provider's key management: the library deposits the key data and
// gets a ticket; EVP_PKEY_fromdata with the ticket as the only parameter
// makes an EVP_PKEY of it. A ticket is good for one import, so no parameter
// set can name key data twice or name data that was never deposited.
//
// Threads: any; the table is locked.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/TokenKeyData.h"

namespace zir_provider {

// The import parameter (OSSL_PARAM of type unsigned integer, uint64_t).
constexpr const char* kTicketParam = "zir-key-ticket";

uint64_t DepositKey(std::shared_ptr<const TokenKeyData> key);
// The deposited key (and the ticket becomes void); null for an unknown ticket.
std::shared_ptr<const TokenKeyData> TakeKey(uint64_t ticket);

} // namespace zir_provider
