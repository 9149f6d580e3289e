// Data disks, data arrays and storage spaces of the chassis as the chassis
// tool adds them: a disk in the first free slot of an enclosure, a data
// array md2, md3, ... over the "p3" partitions of some disks, a storage
// space on data arrays, and the whole data volume of `up --data-volume`.
#pragma once

#include <string>
#include <vector>

namespace dyo::sim::chassis {

// The data volume `up --data-volume` builds: a second enclosure with these
// disks, the array md2 over them losing at most one member, and the volume
// "volume1" on it. md0 and md1 span the new disks too (every disk carries
// the system partitions).
inline constexpr int kDataVolumeDisks = 4;
inline constexpr char kDataArray[] = "md2";
inline constexpr char kDataVolume[] = "volume1";
inline constexpr char kDataPartition[] = "p3";

// Adds a disk (the next free name "sasa" ... "sasz") in the first free slot
// of enclosure `enc` (its number or id, as the enclosure commands take it);
// its name in `*name`. False with `*error` set.
bool AddDisk(const std::string& dir, const std::string& enc, std::string* name, std::string* error);

// Creates data array `name` ("md2" and up) over the "p3" partitions of
// `disks`, losing at most `tolerance` members (0 to the disks less one). A
// disk already in another data array is refused.
bool CreateDataArray(const std::string& dir, const std::string& name, int tolerance,
                     const std::vector<std::string>& disks, std::string* error);

// Creates storage space `name` of type `type` (1 volume, 8 flash cache) on
// the data arrays `arrays`.
bool CreateSpace(const std::string& dir, const std::string& name, int type,
                 const std::vector<std::string>& arrays, std::string* error);

// Builds the data volume above unless the chassis has md2 already (then
// nothing changes). False with `*error` set.
bool AddDataVolume(const std::string& dir, std::string* error);

}  // namespace dyo::sim::chassis
