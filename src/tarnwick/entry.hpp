#pragma once
// Program entry: safe streams, update check, command dispatch.
namespace tarnwick {
int entry_main(int argc, char** argv);
}
