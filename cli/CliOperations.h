// The image operations of lumacrest-cli, applied to the image left to right: the menu's commands
// from the command table, and a few options of the command line's own.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/DibImage.h"

// What an operation works on: the image, and where the result goes (operations that make further
// files, such as the channel splits, name them after the output).
struct OpContext {
    CDibImage& image;
    std::string outPath;
    uint32_t outFormat;
    std::string error; // set by an operation that fails

    // Writes img to path in the output format, replacing the file only on success.
    bool Save(CDibImage& img, const std::string& path);
};

using OpAction = std::function<bool(OpContext&)>;

struct CliOperation {
    std::string name;    // "--rotate"
    int argCount;        // words that follow the name
    std::string argHelp; // "DEG"
    std::string help;
    // Builds the action from its arguments; on a bad argument returns an empty action and says why.
    std::function<OpAction(const std::vector<std::string>& args, std::string& usageError)> bind;
    // For operations that write further files beside the output: the suffix each file's name
    // gets before the extension, from the operation's arguments.
    std::function<std::vector<std::string>(const std::vector<std::string>& args)> outputSuffixes = {};
};

std::vector<CliOperation>& OperationTable();

struct OperationRegistrar {
    OperationRegistrar(std::initializer_list<CliOperation> operations);
    explicit OperationRegistrar(const std::vector<CliOperation>& operations);
};

// An action that runs a method without arguments and reports a false result.
OpAction Simple(std::function<bool(CDibImage&)> call);

// Argument parsing; false (with usageError set) on a malformed or out-of-range value.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int64_t& out, std::string& usageError);
bool ParseFloat(const std::string& text, float& out, std::string& usageError);
bool ParseDouble(const std::string& text, double& out, std::string& usageError);
// "A,B,C": exactly count integers in [min, max].
bool ParseIntList(const std::string& text, size_t count, int64_t min, int64_t max,
                  std::vector<int64_t>& out, std::string& usageError);
