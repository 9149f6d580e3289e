// updater: installs a system update on this node.
#include "updater/options.h"

int main(int argc, char** argv) {
  dyo::updater::Services services;
  return dyo::updater::RunUpdater(argc, argv, services);
}
