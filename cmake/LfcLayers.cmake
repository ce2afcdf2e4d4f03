# The library's layers. Each layer is an object library built from src/<layer>/*.cpp (the platform
# layer from src/platform/<os>/*.cpp) that sees only its own headers and those of the layers it
# depends on, directly or through another layer: every layer compiles against a view of the source
# tree (build/layers/<layer>/) holding links to exactly those directories, so an include that reaches
# upwards fails to compile. docs/architecture.md describes the layers.

set(LFC_LAYERS)          # in the order they are declared, lowest first
set(LFC_LAYER_OBJECTS)   # $<TARGET_OBJECTS:...> of every layer

# lfc_layer(NAME [DEPENDS layer...] [LIBRARIES target...])
#   DEPENDS:   the layers below this one that it may include (their own dependencies come along)
#   LIBRARIES: third-party targets whose headers the layer's sources use
function(lfc_layer name)
    cmake_parse_arguments(ARG "" "" "DEPENDS;LIBRARIES" ${ARGN})
    set(visible ${name})
    foreach(dep IN LISTS ARG_DEPENDS)
        if(NOT dep IN_LIST LFC_LAYERS)
            message(FATAL_ERROR "layer ${name} depends on ${dep}, which is not declared below it")
        endif()
        get_property(dep_visible GLOBAL PROPERTY LFC_LAYER_VISIBLE_${dep})
        list(APPEND visible ${dep_visible})
        get_property(dep_libraries GLOBAL PROPERTY LFC_LAYER_LIBRARIES_${dep})
        list(APPEND ARG_LIBRARIES ${dep_libraries})
    endforeach()
    list(REMOVE_DUPLICATES visible)
    list(REMOVE_DUPLICATES ARG_LIBRARIES)
    set_property(GLOBAL PROPERTY LFC_LAYER_VISIBLE_${name} ${visible})
    set_property(GLOBAL PROPERTY LFC_LAYER_LIBRARIES_${name} ${ARG_LIBRARIES})

    set(view ${CMAKE_BINARY_DIR}/layers/${name})
    file(REMOVE_RECURSE ${view})
    file(MAKE_DIRECTORY ${view}/public/lfc ${view}/internal)
    foreach(layer IN LISTS visible)
        if(EXISTS ${PROJECT_SOURCE_DIR}/include/lfc/${layer})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/include/lfc/${layer} ${view}/public/lfc/${layer} SYMBOLIC)
        endif()
        if(EXISTS ${PROJECT_SOURCE_DIR}/src/${layer})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${layer} ${view}/internal/${layer} SYMBOLIC)
        endif()
    endforeach()

    if(name STREQUAL "platform")
        set(source_dir ${PROJECT_SOURCE_DIR}/src/platform/${LFC_PLATFORM_IMPLEMENTATION})
    else()
        set(source_dir ${PROJECT_SOURCE_DIR}/src/${name})
    endif()
    if(name STREQUAL "platform")
        file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
    else()
        # A layer's sources include those of its sub-directories (the database back ends in src/db/<backend>/).
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
    endif()
    add_library(lfc_${name} OBJECT ${sources})
    target_include_directories(lfc_${name} PRIVATE ${view}/public ${view}/internal)
    target_link_libraries(lfc_${name} PRIVATE ${ARG_LIBRARIES})
    target_compile_definitions(lfc_${name} PRIVATE LFC_BUILDING_LIBRARY TIXML_USE_STL
                                                   LFC_VERSION="${PROJECT_VERSION}")
    target_compile_options(lfc_${name} PRIVATE ${LFC_LIBRARY_COMPILE_OPTIONS})

    set(LFC_LAYERS ${LFC_LAYERS} ${name} PARENT_SCOPE)
    set(LFC_LAYER_OBJECTS ${LFC_LAYER_OBJECTS} $<TARGET_OBJECTS:lfc_${name}> PARENT_SCOPE)
endfunction()
