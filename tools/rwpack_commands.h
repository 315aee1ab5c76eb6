// The commands of rwpack, each started with the whole command line (argv[1] is
// its word) and returning the exit code.
#ifndef RWFLASH_RWPACK_COMMANDS_H
#define RWFLASH_RWPACK_COMMANDS_H

int rwpack_build(int argc, char **argv);    // rwpack_build.cpp
int rwpack_sample(int argc, char **argv);   // rwpack_build.cpp
int rwpack_inspect(int argc, char **argv);  // rwpack_inspect.cpp
int rwpack_boot(int argc, char **argv);     // rwpack_boot.cpp

#endif
