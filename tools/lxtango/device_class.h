// The device class LXSpectrometer: its attributes (with their units,
// limits, events and what is memorized), its commands and its devices, one
// per name the database gives this server instance.
#pragma once

#include <tango.h>

#include <string>
#include <vector>

namespace lxtango {

class LXSpectrometerClass final : public Tango::DeviceClass {
public:
    // The one instance, made by the server's class factory.
    static LXSpectrometerClass* Init(const char* name);

protected:
    explicit LXSpectrometerClass(std::string& name);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& attributes) override;
    void device_factory(const Tango::DevVarStringArray* names) override;

private:
    static LXSpectrometerClass* instance_;
};

}  // namespace lxtango
