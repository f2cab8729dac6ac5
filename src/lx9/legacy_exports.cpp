// Two exports kept only for hosts that call them; they never talk to the
// device.
#include <string_view>

#include "lx9/context.h"
#include "lx9lib.h"

extern "C" {

LX9_API int32_t abs1(void) { return 100; }

LX9_API int32_t test(void) {
    constexpr std::string_view SECOND_LINE = "dsdf\n";
    lx::Console& out = lx9::DefaultContext().link.Console();
    out.Printf("hello  world sdfsdf12131321321313132\n");
    out.Printf("%s", SECOND_LINE.data());
    return static_cast<int32_t>(SECOND_LINE.size());
}

}  // extern "C"
