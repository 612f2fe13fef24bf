# The wizard's pages, its page flow and warning boxes (library ryn_pages).
# Included from ui/CMakeLists.txt.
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
  ${_pages_dir}/ResultPage.cpp
  ${_pages_dir}/WizardPageSuccess.cpp
  ${_pages_dir}/WizardPageFailure.cpp
  ${_pages_dir}/WizardPageUptodate.cpp
  ${_pages_dir}/WizardPageAutoUpgrading.cpp
  ${_pages_dir}/CreateSysInfoThread.cpp
  ${_pages_dir}/DebugDialog.cpp
  ${_pages_dir}/pages.qrc)
target_include_directories(ryn_pages PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ryn_pages PUBLIC ryn_ui ryn_upgrade ryn_reporting ryn_transport ryn_advisory ryn_system
  ryn_config ryn_resources ryn_log Qt5::Widgets)
