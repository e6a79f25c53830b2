// Web addresses of the promoted product's pages. They are build settings: the CMake cache
// variables URL_BUY_QUENROVA and URL_FREE_QUENROVA are compiled in here.
#pragma once

#ifndef REELSIFT_URL_BUY_QUENROVA
#define REELSIFT_URL_BUY_QUENROVA "https://quenrova.example.com/comprar"
#endif
#ifndef REELSIFT_URL_FREE_QUENROVA
#define REELSIFT_URL_FREE_QUENROVA "https://quenrova.example.com/descargar"
#endif

namespace reelsift {

inline constexpr const char* URL_BUY_QUENROVA = REELSIFT_URL_BUY_QUENROVA;
inline constexpr const char* URL_FREE_QUENROVA = REELSIFT_URL_FREE_QUENROVA;

} // namespace reelsift
