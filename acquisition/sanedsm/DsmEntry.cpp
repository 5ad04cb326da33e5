// The source manager's one export.
#include "../Twain.h"
#include "SaneSourceManager.h"

// C linkage keeps the name unmangled and default visibility exports it, so that a program can look
// it up at run time; all arguments pass through unchanged.
extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_Entry(TW_IDENTITY* pOrigin, TW_IDENTITY* pDest,
                                                                      TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                                                                      TW_MEMREF pData)
{
    return CSaneSourceManager::Instance().Entry(pOrigin, pDest, DG, DAT, MSG, pData);
}
