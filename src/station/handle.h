// What an LXStation handle of the C interface holds: the station, its
// stream, and the last failure as the C interface reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "files/hdf5_series.h"
#include "lxstation.h"
#include "station/event_queue.h"
#include "station/station.h"
#include "station/stream.h"

struct LXStation {
    lxstation::Station station;
    // The events of a stream begun without a callback (LXStationStreamBegin);
    // it outlives the stream's thread, which the stream's destructor ends.
    lxstation::EventQueue queue;
    lxstation::Stream stream{station};
    std::int32_t lastStatus = LX_OK;
    std::string lastReason;
    LXStationEventFn callback = nullptr;
    void* user = nullptr;
    // The stream's spectrum in C form (its thread alone writes it).
    LXStationSpectrum streamed{};
    // The HDF5 series of LXStationHdf5Open, and the next stream's file.
    std::unique_ptr<lxfiles::Hdf5SeriesWriter> hdf5;
    std::string seriesHdf5;
    // LXStationSetOpenWait; 0: one try.
    std::int32_t openWaitMs = 0;

    // For tests: a handle on a clock of their own.
    explicit LXStation(lx::Clock* clock = nullptr) : station(clock) {}
};
