// lxtango: a Tango device server whose devices are LX5 and LX9 sensors
// (class LXSpectrometer). Started as `lxtango INSTANCE` with TANGO_HOST
// naming the database, which lists the instance's devices and their
// properties; docs/tango.md says how to register them.
#include <tango.h>

#include <iostream>

#include "lxtango/device_class.h"

// The server's one device class; the control system's library calls this
// while the server starts.
void Tango::DServer::class_factory() { add_class(lxtango::LXSpectrometerClass::Init("LXSpectrometer")); }

int main(int argc, char* argv[]) {
    try {
        Tango::Util* util = Tango::Util::init(argc, argv);
        util->server_init(false);
        std::cout << "Ready to accept request" << std::endl;
        util->server_run();
    } catch (const std::bad_alloc&) {
        std::cerr << "lxtango: out of memory\n";
        return 1;
    } catch (const CORBA::Exception& failure) {
        Tango::Except::print_exception(failure);
        return 1;
    }
    Tango::Util::instance()->server_cleanup();
    return 0;
}
