// The batch form of "convert": many inputs into one folder in one format, with the same options
// and operations for each, several files at once.
#pragma once

#include <string>
#include <vector>

#include "CliConvert.h"

struct BatchRequest {
    std::vector<std::string> inputs;
    std::vector<std::string> outputs; // one per input, from BatchOutputs
    std::string outDir;
    uint32_t outFormat = 0;
    unsigned jobs = 1; // files converted at once
    ReadOptions options;
    std::vector<PlannedOp> plan;
};

// The output of each input: its file name in outDir with the extension replaced by extension
// ("shots/a.dlr" -> "DIR/a.png"). False, with error naming both, when two inputs would be written
// to the same file, counting the further files the operations write beside each output (its
// name with one of suffixes added: "DIR/a-red.png").
bool BatchOutputs(const std::vector<std::string>& inputs, const std::string& outDir, const std::string& extension,
                  const std::vector<std::string>& suffixes, std::vector<std::string>& outputs, std::string& error);

// Creates the folder when it is missing and converts every input, going on after a failure
// (each reported with its file and reason). A progress line is kept on stderr when it is a
// terminal. kOk when every file was converted, kFailed otherwise.
int RunBatch(const BatchRequest& request);
