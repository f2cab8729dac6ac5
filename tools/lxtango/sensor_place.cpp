/*
 * Turns a device's property texts into a SensorPlace. It first checks the model name and the line
 * rate, then requires exactly one of two things: an emulator description, or a port and/or serial
 * number. For an emulator it rebuilds a command line from the properties and the emulator's own
 * words and hands it to lxsim's option parser. Otherwise it fills the station's open request.
 * Every refusal returns with `place` at its defaults and one sentence in `error` that names the
 * property to correct.
 */
#include "lxtango/sensor_place.h"

#include <sstream>
#include <vector>

namespace lxtango {
namespace {

// Splits on any run of whitespace, so leading, trailing or repeated blanks give no empty words. An
// all-blank property gives an empty vector, which the caller treats as no emulator.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

bool ReadSensorPlace(const DeviceProperties& properties, SensorPlace& place, std::string& error) {
    // Reset first, so that a refused call leaves nothing of a previous place behind.
    place = SensorPlace{};
    // Only a placeholder until ModelNamed sets it; it counts only where modelGiven is true.
    lxstation::Model model = lxstation::Model::Lx5;
    const bool modelGiven = !properties.model.empty();
    if (modelGiven && !lxstation::ModelNamed(properties.model, model)) {
        error = "the device property Model is lx5, lx9, or empty to find the model by asking, not \"" +
                properties.model + "\"; correct it, then run Init";
        return false;
    }
    // Bounds the value before it is narrowed to int for the open request.
    if (properties.baud < 50 || properties.baud > 100000000) {
        error = "the device property Baud is the line rate, from 50 (921600 for the sensors), not " +
                std::to_string(properties.baud) + "; correct it, then run Init";
        return false;
    }
    const std::vector<std::string> emulator = Words(properties.emulator);
    // Either one alone puts the sensor on a line. Both may be set, and then the request carries
    // both.
    const bool onLine = !properties.port.empty() || !properties.serialNumber.empty();
    if (!emulator.empty() && onLine) {
        error =
            "the device properties Emulator and Port or SerialNumber exclude each other: keep either the "
            "emulator or the sensor's place, then run Init";
        return false;
    }
    if (emulator.empty() && !onLine) {
        error =
            "no sensor is configured: set the device property Port (a serial port such as /dev/ttyUSB0), "
            "SerialNumber (a sensor looked for on every port) or Emulator (lx5 or lx9, with emulator options), "
            "then run Init";
        return false;
    }
    if (!emulator.empty()) {
        // The line rate and the model of the properties first, so that the
        // emulator's own options, read after them, have the last word; a
        // bare model name is taken as --model.
        std::vector<std::string> words = {"--baud", std::to_string(properties.baud)};
        if (modelGiven) words.insert(words.end(), {"--model", lxstation::ModelName(model)});
        lxstation::Model named = lxstation::Model::Lx5;
        for (std::size_t i = 0; i < emulator.size(); ++i) {
            // Only the first word may be a bare model name. A later word naming a model is passed
            // through unchanged, for the parser to judge. Example: Baud 115200, Model empty,
            // Emulator "lx9 --stamp" gives --baud 115200, --model with the LX9's name, then
            // --stamp.
            if (i == 0 && lxstation::ModelNamed(emulator[0], named)) {
                words.insert(words.end(), {"--model", lxstation::ModelName(named)});
                continue;
            }
            words.push_back(emulator[i]);
        }
        const lxsim::ParsedEmulatorOptions parsed = lxsim::ParseEmulatorOptions(words);
        if (!parsed.ok) {
            error = "the device property Emulator (\"" + properties.emulator + "\"): " + parsed.error +
                    "; correct it, then run Init";
            return false;
        }
        // The description follows the protocol the parser settled on, not the Model property.
        place.emulated = true;
        place.emulator = parsed.config;
        place.description = std::string("the emulated ") +
                            (parsed.config.protocol == lxsim::Protocol::Lx9 ? "LX9" : "LX5") + " in this process";
        return true;
    }
    place.request.port = properties.port;
    place.request.serialNumber = properties.serialNumber;
    place.request.modelGiven = modelGiven;
    place.request.model = model;
    place.request.baud = static_cast<int>(properties.baud);
    // When both Port and SerialNumber are set, the port names the place in the texts.
    place.description =
        properties.port.empty() ? "serial number " + properties.serialNumber + " on any port" : properties.port;
    return true;
}

}  // namespace lxtango
