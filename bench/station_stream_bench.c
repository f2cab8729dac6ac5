/*
 * The acquisition layer's stream as a host: opens the LX5 on PORT through
 * lxstation's C interface, streams N spectra at exposure E on the layer's
 * thread and waits for the end; with N = 0 it only opens and closes, so
 * that lx_endtoend_bench can subtract the start-up as it does for lx5test
 * (same command line: PORT --spectra N --exposure E). With --pull first,
 * the pull form: main takes each spectrum with LXStationStreamNext instead
 * of a callback counting them on the stream's thread.
 *
 * Exits 0 when every spectrum asked for was delivered, 1 otherwise (the
 * bench's emulator has no faults), 2 on a bad command line.
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lxstation.h"

struct Tally {
    pthread_mutex_t mutex;
    pthread_cond_t ended;
    int done;
    long spectra;
    long retries;
    long gaps;
};

/* On the stream's thread: counts, and wakes main at the end. The spectrum
   is read (its peak count) as a consumer would, nothing copied. */
static void OnEvent(void* user, const LXStationEvent* event) {
    struct Tally* tally = (struct Tally*)user;
    switch (event->kind) {
        case LXSTATION_EVENT_SPECTRUM:
            if (event->spectrum != NULL && event->spectrum->pixels > 0) ++tally->spectra;
            break;
        case LXSTATION_EVENT_RETRY:
            ++tally->retries;
            break;
        case LXSTATION_EVENT_GAP:
            ++tally->gaps;
            break;
        case LXSTATION_EVENT_STATE:
            if (event->state == LXSTATION_STATE_IDLE) {
                pthread_mutex_lock(&tally->mutex);
                tally->done = 1;
                pthread_cond_signal(&tally->ended);
                pthread_mutex_unlock(&tally->mutex);
            }
            break;
        default:
            break;
    }
}

/* The pull form: the spectra (and the end) taken on this thread. */
static int Pull(LXStation* station, long wanted, struct Tally* tally) {
    LXStationEvent event;
    int32_t status;
    if (LXStationStreamBegin(station, (int32_t)wanted, 0, 0, 0, NULL, NULL, 1 << LXSTATION_EVENT_SPECTRUM) != LX_OK)
        return 0;
    for (;;) {
        status = LXStationStreamNext(station, &event, 1000);
        if (status == LX_TIMEOUT) continue;
        if (status != LX_OK) break;
        if (event.kind == LXSTATION_EVENT_SPECTRUM && event.spectrum != NULL && event.spectrum->pixels > 0)
            ++tally->spectra;
        if (event.kind == LXSTATION_EVENT_STATE && event.state == LXSTATION_STATE_IDLE) break;
    }
    return 1;
}

static int Fail(LXStation* station, const char* what) {
    char text[LXSTATION_TEXT];
    LXStationLastError(station, text, (int32_t)sizeof text);
    fprintf(stderr, "lx_station_stream_bench: %s: %s\n", what, text);
    LXStationDestroy(station);
    return 1;
}

int main(int argc, char** argv) {
    const char* port;
    long spectra = -1, exposure = -1;
    int i, pull = 0;
    struct Tally tally;
    LXStation* station;

    if (argc == 7 && strcmp(argv[1], "--pull") == 0) {
        pull = 1;
        ++argv;
        --argc;
    }
    if (argc != 6) {
        fprintf(stderr, "usage: lx_station_stream_bench [--pull] PORT --spectra N --exposure E\n");
        return 2;
    }
    port = argv[1];
    for (i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--spectra") == 0) spectra = strtol(argv[i + 1], NULL, 10);
        if (strcmp(argv[i], "--exposure") == 0) exposure = strtol(argv[i + 1], NULL, 10);
    }
    if (spectra < 0 || spectra > 2147483647L || exposure < 1 || exposure > 65535) {
        fprintf(stderr, "lx_station_stream_bench: --spectra 0.. and --exposure 1..65535 are needed\n");
        return 2;
    }
    station = LXStationCreate();
    if (station == NULL) return 1;
    if (LXStationOpen(station, port, LXSTATION_LX5, 921600) != LX_OK) return Fail(station, "open");
    if (LXStationSetExposure(station, (int32_t)exposure) != LX_OK) return Fail(station, "exposure");
    if (spectra == 0) {
        LXStationDestroy(station);
        return 0;
    }
    memset(&tally, 0, sizeof tally);
    pthread_mutex_init(&tally.mutex, NULL);
    pthread_cond_init(&tally.ended, NULL);
    if (pull) {
        if (!Pull(station, spectra, &tally)) return Fail(station, "stream");
    } else if (LXStationStreamStart(station, (int32_t)spectra, 0, 0, 0, NULL, NULL, OnEvent, &tally) != LX_OK)
        return Fail(station, "stream");
    pthread_mutex_lock(&tally.mutex);
    while (!pull && !tally.done) pthread_cond_wait(&tally.ended, &tally.mutex);
    pthread_mutex_unlock(&tally.mutex);
    LXStationStreamStop(station);
    LXStationDestroy(station);
    printf("%ld spectra, %ld retries, %ld gaps\n", tally.spectra, tally.retries, tally.gaps);
    return tally.spectra == spectra ? 0 : 1;
}
