/*
 * Publishes the class TimeZoneKZQ as a property table over one struct of instance data. The rows
 * for the offsets and names point at struct fields through byte offsets, while latitude and
 * longitude go through getters that find the struct with Fields. No row has a setter, and the
 * destructor gives back the two names.
 */
#include "TimeZone.h"

#include <cstddef>

#include "Support/HostStrings.h"

namespace kzq::main {

namespace {

// Instance data of TimeZoneKZQ; the names are references the object holds.
struct TimeZoneFields {
  int32_t GmtDeltaTotalseconds;
  int32_t GmtDeltaSeconds;
  int32_t GmtDeltaMinutes;
  int32_t GmtDeltaHours;
  double latitude;
  double longitude;
  REALstring StandardName;
  REALstring DaylightName;
};

#if defined(__i386__)
// Pinned for 32-bit x86, where a string reference takes 4 bytes: 4 * 4 + 2 * 8 + 2 * 4 = 40.
static_assert(offsetof(TimeZoneFields, GmtDeltaTotalseconds) == 0);
static_assert(offsetof(TimeZoneFields, GmtDeltaSeconds) == 4);
static_assert(offsetof(TimeZoneFields, GmtDeltaMinutes) == 8);
static_assert(offsetof(TimeZoneFields, GmtDeltaHours) == 12);
static_assert(offsetof(TimeZoneFields, latitude) == 16);
static_assert(offsetof(TimeZoneFields, longitude) == 24);
static_assert(offsetof(TimeZoneFields, StandardName) == 32);
static_assert(offsetof(TimeZoneFields, DaylightName) == 36);
static_assert(sizeof(TimeZoneFields) == 40);
#endif

// Declared early because Fields needs the class record, while the record needs the property table
// and the destructor, which themselves use Fields.
REALclassDefinition& Class();

TimeZoneFields* Fields(REALobject self) { return InstanceData<TimeZoneFields>(Class(), self); }

// Nothing on Linux tells a zone's offsets, place and names: they stay 0 and nil.
void TimeZoneConstructor(REALobject) {}

// The fields are cleared after the release so that no stale reference stays in the instance.
void TimeZoneDestructor(REALobject self) {
  TimeZoneFields* d = Fields(self);
  REALUnlockString(d->StandardName);
  REALUnlockString(d->DaylightName);
  d->StandardName = nullptr;
  d->DaylightName = nullptr;
}

double GetLatitude(REALobject self, intptr_t) { return Fields(self)->latitude; }
double GetLongitude(REALobject self, intptr_t) { return Fields(self)->longitude; }

// The field name also becomes the property's name, so renaming a field renames what the host's
// users see.
#define KZQ_TIME_ZONE_FIELD(name, type) \
  REALproperty { nullptr, #name, type, 6, KZQ_FIELD_ACCESSOR, nullptr, offsetof(TimeZoneFields, name), 0, 0, 0, 0, 0 }

REALproperty timeZoneProperties[] = {
    KZQ_TIME_ZONE_FIELD(GmtDeltaTotalseconds, "Integer"),
    KZQ_TIME_ZONE_FIELD(GmtDeltaSeconds, "Integer"),
    KZQ_TIME_ZONE_FIELD(GmtDeltaMinutes, "Integer"),
    KZQ_TIME_ZONE_FIELD(GmtDeltaHours, "Integer"),
    {nullptr, "Latitude", "Double", 6, Proc(&GetLatitude), nullptr, offsetof(TimeZoneFields, latitude), 0, 0, 0, 0, 0},
    {nullptr, "Longitude", "Double", 6, Proc(&GetLongitude), nullptr, offsetof(TimeZoneFields, longitude), 0, 0, 0, 0,
     0},
    KZQ_TIME_ZONE_FIELD(StandardName, "String"),
    KZQ_TIME_ZONE_FIELD(DaylightName, "String"),
};
#undef KZQ_TIME_ZONE_FIELD

REALclassDefinition timeZoneClass = ClassRecord({
    .name = "TimeZoneKZQ",
    .dataSize = sizeof(TimeZoneFields),
    .constructor = &TimeZoneConstructor,
    .destructor = &TimeZoneDestructor,
    .properties = timeZoneProperties,
});

REALclassDefinition& Class() { return timeZoneClass; }

}  // namespace

REALclassDefinition& TimeZoneClass() { return timeZoneClass; }

}  // namespace kzq::main
