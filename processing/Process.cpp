/*
 * Creates process objects from a kind number, or from a name by building candidates and asking
 * each for GetName.
 */
#include "processing/Process.h"

#include "processing/HDRCurves.h"
#include "processing/RLDeconvolution.h"

std::unique_ptr<IProcess> CreateProcess(int kind) {
    switch (kind) {
    case processHDRCurves:
        return std::make_unique<CHDRCurves>();
    case processRLDeconvolution:
        return std::make_unique<CRLDeconvolution>();
    default:
        return nullptr;
    }
}

std::unique_ptr<IProcess> CreateProcessByName(const CString& name) {
    // A kind listed here needs a case in CreateProcess, whose null would be dereferenced below.
    for (int kind : {processHDRCurves, processRLDeconvolution}) {
        std::unique_ptr<IProcess> process = CreateProcess(kind);
        if (process->GetName().EqualsNoCase(name)) return process;
    }
    return nullptr;
}
