# The wizard's pages, its page flow and warning boxes (library ryn_pages).
# Included from ui/CMakeLists.txt, or by the page tests while it is not.
set(_pages_dir ${PROJECT_SOURCE_DIR}/ui/pages)
add_library(ryn_pages STATIC
  ${_pages_dir}/WizardFlow.cpp
  ${_pages_dir}/Wizard.cpp
  ${_pages_dir}/WarningDialog.cpp
  ${_pages_dir}/ReaderPage.cpp
  ${_pages_dir}/ManagerStatusSource.cpp
  ${_pages_dir}/WizardPageWelcome.cpp
  ${_pages_dir}/WizardPageConnect.cpp
  ${_pages_dir}/WizardPageReady.cpp
  ${_pages_dir}/WizardPageUpgrading.cpp
  ${_pages_dir}/WizardPageSuccess.cpp
  ${_pages_dir}/WizardPageFailure.cpp
  ${_pages_dir}/WizardPageUptodate.cpp
  ${_pages_dir}/WizardPageAutoUpgrading.cpp
  ${_pages_dir}/pages.qrc)
target_include_directories(ryn_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ryn_pages PUBLIC ryn_ui ryn_app ryn_upgrade ryn_transport ryn_reporting ryn_log Qt5::Widgets)

# The translations of the pages, embedded as ":/ryn_<locale>.qm" (pl_PL, pt_PT, el_GR
# and the right-to-left he_IL), and the English page texts as ":/ryn_en_GB_pages.qm",
# which the wizard installs as the last translator searched.
set(_pages_locales en_GB_pages pl_PL pt_PT el_GR he_IL)
set(_pages_ts)
set(_pages_qrc_body "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n")
foreach(locale ${_pages_locales})
  list(APPEND _pages_ts ${PROJECT_SOURCE_DIR}/resources/translations/ryn_${locale}.ts)
  string(APPEND _pages_qrc_body "    <file>ryn_${locale}.qm</file>\n")
endforeach()
string(APPEND _pages_qrc_body "  </qresource>\n</RCC>\n")
set(_pages_qm_dir ${CMAKE_CURRENT_BINARY_DIR}/pages_translations)
set_source_files_properties(${_pages_ts} PROPERTIES OUTPUT_LOCATION ${_pages_qm_dir})
qt5_add_translation(_pages_qm ${_pages_ts})
file(WRITE ${_pages_qm_dir}/pages_translations.qrc "${_pages_qrc_body}")
qt5_add_resources(_pages_rcc ${_pages_qm_dir}/pages_translations.qrc)
target_sources(ryn_pages PRIVATE ${_pages_rcc} ${_pages_qm})
