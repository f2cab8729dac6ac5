// The line settings of one port, as one record handed to a backend's open().
#pragma once

#include <cstdint>
#include <string>

namespace serial {

enum Parity { ParityNone = 0, ParityOdd = 1, ParityEven = 2, ParityMark = 3, ParitySpace = 4 };
enum DataBits { DataBits5 = 5, DataBits6 = 6, DataBits7 = 7, DataBits8 = 8 };
enum StopBits { StopOne = 0, StopOneAndHalf = 1, StopTwo = 2 };
enum FlowControl { FlowNone = 0, FlowHardware = 1, FlowSoftware = 2 };
enum OperateMode { AsynchronousOperate = 0, SynchronousOperate = 1 };

struct Settings {
    // As given by the caller; the backend resolves it with ResolvePortPath.
    std::string portName;
    int baudRate = 9600;
    Parity parity = ParityNone;
    DataBits dataBits = DataBits8;
    StopBits stopBits = StopOne;
    FlowControl flowControl = FlowNone;
    std::uint32_t readBufferSize = 4096;
    OperateMode mode = SynchronousOperate;
};

}  // namespace serial
