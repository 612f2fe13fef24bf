#pragma once

// Registers the embedded resource bundle (":/settings.ini", ":/stylesheet.qss",
// ":/supported_languages.txt", ":/ryn_config.txt", ":/images/...",
// ":/ryn_<locale>.qm"). Static libraries drop unreferenced resource initialisers,
// so every program calls this once
// before the first resource is read.
void rynInitResources();
