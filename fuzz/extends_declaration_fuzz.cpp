// The extends rewrite of a declaration and its assigns form, against plain
// models of both: any declaration (none, one or many parentheses and spaces,
// up to and past the 999 characters the buffer holds), any class name, and a
// heap copy that may fail.
#include "definitions/registration.h"
#include "fuzz/fuzz_host.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kRoom = 999;  // characters a declaration buffer holds

// What formatBounded leaves in `room` bytes: the text, or nothing when it does not fit.
std::string bounded(const std::string& text, std::size_t room) { return text.size() < room ? text : std::string(); }

std::string extendsModel(const std::string& declaration, const std::string& className) {
    std::size_t index = declaration.find_first_of("( ");
    if (index == std::string::npos) return bounded(declaration + "(extends ref as " + className + ")", kRoom + 1);
    std::string prefix = declaration.substr(0, std::min(index, kRoom));
    std::size_t room = kRoom - prefix.size();
    std::string rest;
    if (declaration[index] == '(') {
        std::string parameters = declaration.substr(index + 1);
        std::size_t next = parameters.find_first_not_of(" \t");
        if (next != std::string::npos && parameters[next] == ')')
            rest = "(extends ref as " + className + parameters.substr(next);
        else
            rest = "(extends ref as " + className + ", " + parameters;
    } else {
        rest = "(extends ref as " + className + ")" + declaration.substr(index);
    }
    return prefix + bounded(rest, room);
}

std::optional<std::string> assignsModel(const std::string& declaration) {
    std::size_t index = declaration.find(')');
    std::string rest;
    if (index != std::string::npos) {
        rest = ", assigns value" + declaration.substr(index + 1) + ")";
    } else {
        index = declaration.find(' ');
        if (index == std::string::npos) return std::nullopt;
        rest = "(assigns value" + declaration.substr(index) + ")";
    }
    std::string prefix = declaration.substr(0, std::min(index, kRoom));
    return prefix + bounded(rest, kRoom - prefix.size());
}

void checkAssigns(const std::string& declaration) {
    char buffer[1000] = {};
    bool formed = korvat::formAssigns(declaration.c_str(), buffer);
    std::optional<std::string> expected = assignsModel(declaration);
    fuzz::check(formed == expected.has_value(), "assigns form found where there is none, or missed");
    if (formed) fuzz::check(buffer == *expected, "wrong assigns form of \"" + declaration + "\"");
    fuzz::check(buffer[999] == '\0', "assigns form not terminated in its buffer");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    std::uint8_t choice = in.byte();
    std::uint8_t failAt = in.byte() % 8;  // 1: the heap copy fails
    static const char* const classes[] = {"FolderItem", "Window", "DesktopWindow"};
    std::string className;
    if (choice % 4 < 3) {
        className = classes[choice % 4];
    } else {
        className = in.take(in.byte() % 64);
        className = className.substr(0, className.find('\0'));
    }
    std::string declaration = in.rest();
    declaration = declaration.substr(0, declaration.find('\0'));

    fuzz::InProcessHost scope(2013.0);
    scope.platform.failAt = failAt == 1 ? 1 : 0;
    char* extended = korvat::rewriteExtendsDeclaration(declaration.c_str(), className.c_str());
    if (failAt == 1) {
        fuzz::check(extended == nullptr, "a failed heap copy still gave a declaration");
    } else {
        fuzz::check(extended != nullptr, "no declaration with memory to spare");
        std::string expected = extendsModel(declaration, className);
        fuzz::check(extended == expected, "wrong extends form of \"" + declaration + "\" for " + className);
        // The copy is exactly as long as its text.
        fuzz::check(scope.platform.outstanding.begin()->second == expected.size() + 1, "heap copy of the wrong size");
        checkAssigns(extended);
        korvat::platform::freeBlock(extended);
    }
    checkAssigns(declaration);
    scope.verify();
    return 0;
}
