// The transfer-type rules for queue items, in a unit of its own: the resolver's header and
// the FTP layer's both name the type constants, so no unit may include the two.
#include <cstdint>
#include <string_view>

#include "config/auto_transfer_resolver.h"

void queue_resolve_type(const auto_transfer_resolver* resolver, std::string_view name, uint32_t& type,
                        uint32_t& chmod) {
    transfer_rule rule;
    if (resolver) rule = resolver->resolve_transfer(name);
    type = rule.transfer;
    chmod = rule.chmod;
}
