// The node's service configuration, as the updater reads and changes it: one
// key/value file per service, "/usr/kivo/etc/services/<name>.conf", holding
// `enabled` ("yes" or "no") and `reasons`, the comma-separated list of why the
// service was stopped or changed ("kor-upgrade": stopped for a system update).
// A service that belongs to a package has the package's folder
// "/var/packages/<name>". All paths go through the root.
#pragma once

#include <string>
#include <vector>

namespace dyo::updater {

inline constexpr char kServiceConfDir[] = "/usr/kivo/etc/services";
inline constexpr char kPackagesDir[] = "/var/packages";
inline constexpr size_t kMaxServices = 1024;

// Service and package names: 1 to 64 letters, digits, '.', '_', '-' or '+',
// not beginning with '.'. Names that do not fit are never used in a path.
bool ValidServiceName(const std::string& name);

// The names of the configured services, sorted, at most kMaxServices. False
// (with the last-error record set) when the folder cannot be read.
bool EnumServices(std::vector<std::string>* names);

// Whether the service belongs to an installed package.
bool IsInstalledPackage(const std::string& name);

struct ServiceInfo {
  bool enabled = false;
  std::string reasons;
};

// Reads the service's configuration; false (last-error record set) when it
// is missing or unreadable.
bool GetServiceInfo(const std::string& name, ServiceInfo* out);

// Stores the service's list of reasons; false (last-error record set) on failure.
bool SetServiceReasons(const std::string& name, const std::string& reasons);

// Whether the service is configured and enabled.
bool ServiceEnabled(const std::string& name);

// Removes `reason` from the reasons of every service that is an installed
// package and stores the list again, logging each failure.
void ResetServiceReason(const char* reason);

}  // namespace dyo::updater
