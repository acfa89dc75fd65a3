/*
 * Looks up the request's code and runs its handler under the module's mutex, or answers
 * kNotSupported.
 */
#include "Module.h"

namespace ykvr {

bool HandlerModule::handles(std::uint16_t code) const { return handlers_.count(code) != 0; }

Response HandlerModule::handle(const Request& request) {
    auto it = handlers_.find(request.code);
    if (it == handlers_.end()) return Response::error(status::kNotSupported);
    auto guard = lock();
    return it->second(request);
}

}  // namespace ykvr
