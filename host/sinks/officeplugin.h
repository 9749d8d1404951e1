// The interface between the host and the office plugin (libjwoffice.so): the
// entries, found by name, that make a sink of an office format and that end the
// programs its sinks keep running.
#ifndef JW_HOST_SINKS_OFFICEPLUGIN_H
#define JW_HOST_SINKS_OFFICEPLUGIN_H

#include "formats.h"
#include "sink.h"

// The entry's name, and the version both sides must share.
#define JW_OFFICE_ENTRY jwOfficeMakeSink
#define JW_OFFICE_ENTRY_NAME "jwOfficeMakeSink"
#define JW_OFFICE_VERSION JW_PROJECT_VERSION

// The entry ending the programs the plugin's sinks keep (jwhost::endSinkPrograms).
#define JW_OFFICE_END jwOfficeEnd
#define JW_OFFICE_END_NAME "jwOfficeEnd"

// A new sink of format ("docx", "odt" or "pdf") writing to out, owned by the caller
// (deleted through Sink's virtual destructor); null for another format or version.
extern "C" {
typedef jwhost::Sink *(*JwOfficeMakeSink)(const char *version, const char *format, jwhost::Out &out,
                                          const jwhost::SinkOptions &options);
typedef void (*JwOfficeEnd)();
}

#endif
