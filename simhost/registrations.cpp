// Placeholder until the decoder lands: records are noted, not decoded.
#include "simhost/registrations.h"

namespace simhost {

const char* kindName(RegistrationKind kind) {
    switch (kind) {
        case RegistrationKind::Class: return "class";
        case RegistrationKind::ClassExtension: return "class extension";
        case RegistrationKind::Method: return "method";
        case RegistrationKind::Module: return "module";
    }
    return "?";
}

Registration decodeRegistration(RegistrationKind kind, const void* record, std::vector<std::string>&) {
    Registration r;
    r.kind = kind;
    r.record = record;
    return r;
}

nlohmann::json toJson(const Registration& r) { return {{"kind", kindName(r.kind)}}; }

}  // namespace simhost
