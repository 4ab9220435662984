/*
 * Creates and releases the code object and text that a script owns.
 */
#include "Files/Script/Script_Class.h"

#include "Files/Code/Code_Main.h"
#include "Files/Runner/Runner_Form.h"
#include "Platform/MemoryManager.h"

bool CScript::Prepare()
{
    if (!g_GameData.codePresent)
        return false;
    // A repeated call replaces the earlier code object instead of leaking it.
    delete m_pCode;
    m_pCode = new CCode(m_codeIndex, 0);
    return true;
}

void CScript::Free()
{
    delete m_pCode;
    m_pCode = nullptr;
    if (m_pText != nullptr)
        MEM_FREE(m_pText);
    m_pText = nullptr;
    m_pFunction = nullptr;
    m_reserved = nullptr;
    m_codeIndex = -1;
    // Only dropped, because the name belongs to the image.
    m_name = nullptr;
    m_unused = 0;
}
