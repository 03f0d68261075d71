# The binaural Ambisonic decoders, orders 1 to 7: a bundle of their own,
# pavisto-ambisonics.lv2, next to the panner's in the build's LV2 folder. One
# module serves all seven; their TTL is written here, port for port after
# the Control enum of ambisonic_decoder_lv2.cpp.
set(PAVISTO_LV2_AMBISONIC_BUNDLE ${PAVISTO_LV2_PATH}/pavisto-ambisonics.lv2 CACHE INTERNAL
  "The Ambisonic decoders' LV2 bundle in the build tree")
set(binary pavisto_ambisonic_lv2${CMAKE_SHARED_MODULE_SUFFIX})

add_library(pavisto_ambisonic_lv2 MODULE ${CMAKE_CURRENT_LIST_DIR}/ambisonic_decoder_lv2.cpp
  $<TARGET_OBJECTS:pavisto_render> $<TARGET_OBJECTS:pavisto_designer>)
target_link_libraries(pavisto_ambisonic_lv2 PRIVATE pavisto_design pavisto_lv2_head PkgConfig::LV2)
target_include_directories(pavisto_ambisonic_lv2 PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(pavisto_ambisonic_lv2 PROPERTIES
  PREFIX ""
  OUTPUT_NAME pavisto_ambisonic_lv2
  LIBRARY_OUTPUT_DIRECTORY ${PAVISTO_LV2_AMBISONIC_BUNDLE}
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lv2.map)
target_link_options(pavisto_ambisonic_lv2 PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/lv2.map -Wl,--no-undefined)
pavisto_warnings(pavisto_ambisonic_lv2)

set(prefixes "@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix work:  <http://lv2plug.in/ns/ext/worker#> .
")
set(manifest "@prefix lv2:  <http://lv2plug.in/ns/lv2core#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
")
set(ttl "${prefixes}")
# name, symbol, default, minimum, maximum, unit, properties, comment
set(controls
  "HRIR set|hrir_set|0|0|1||lv2:integer , lv2:enumeration , pprop:expensive|The built-in set the decoder is designed from."
  "Filter length|filter_length|64|25|100|units:frame|lv2:integer , pprop:expensive|Taps of the head-related filters the decoder is designed from."
  "Delay scale (head width)|delay_scale|1.0|0.5|2.0|units:coef|pprop:expensive|Scales the interaural time difference. 1 is neutral."
  "Frequency scale (head size)|frequency_scale|1.0|0.5|2.0|units:coef|pprop:expensive|Scales the frequency axis of the ear spectra. 1 is neutral."
  "Band shift (5 kHz region)|band_shift|1.0|0.5|2.0|units:coef|pprop:expensive|Moves the spectral breakpoint near 5 kHz. 1 is neutral."
  "Flattening (spectral contrast)|flattening|1.0|0.5|2.0|units:coef|pprop:expensive|Scales the spectral contrast by 2 - value. 1 is neutral."
  "Yaw|yaw|0.0|-180.0|180.0|units:degree||Head yaw in degrees, positive turns the head to the right."
  "Pitch|pitch|0.0|-90.0|90.0|units:degree||Head pitch in degrees, positive raises the nose."
  "Roll|roll|0.0|-180.0|180.0|units:degree||Head roll in degrees, positive lowers the right ear."
  "Format|format|0|0|2||lv2:integer , lv2:enumeration|Channel order and normalisation of the scene, FuMa at first order only (AmbiX otherwise)."
  "Output gain|gain|0.0|-60.0|12.0|units:db||"
  "Head tracker OSC port|osc_port|0|0|65535||lv2:integer , pprop:expensive|UDP port of a head tracker's OSC messages (/ypr, /quaternion, /yaw, /pitch, /roll, /SceneRotator/ypr, /SceneRotator/quaternions), 0 is off. The receiver listens on the loopback interface unless the environment variable PAVISTO_OSC_ADDRESS names another address."
  "Flip tracker yaw|flip_yaw|0|0|1||lv2:toggled|For a tracker whose yaw is positive to the left."
  "Flip tracker pitch|flip_pitch|0|0|1||lv2:toggled|For a tracker whose pitch is positive nose down."
  "Flip tracker roll|flip_roll|0|0|1||lv2:toggled|For a tracker whose roll is positive left ear down."
  "Recentre tracker|recentre|0|0|1||lv2:toggled , pprop:trigger|From 0 to 1: the tracker's present orientation becomes straight ahead.")
foreach(order RANGE 1 7)
  math(EXPR channels "(${order} + 1) * (${order} + 1)")
  set(uri "urn:pavisto:lv2:ambisonic-decoder-${order}")
  string(APPEND manifest "
<${uri}>
    a lv2:Plugin ;
    lv2:binary <${binary}> ;
    rdfs:seeAlso <ambisonic_decoders.ttl> .
")
  string(APPEND ttl "
<${uri}>
    a lv2:Plugin , lv2:SpatialPlugin , doap:Project ;
    doap:name \"Pavisto Ambisonic decoder, order ${order}\" ;
    doap:license <http://opensource.org/licenses/MIT> ;
    doap:maintainer [ foaf:name \"The Pavisto developers\" ] ;
    lv2:minorVersion ${PROJECT_VERSION_MINOR} ;
    lv2:microVersion ${PROJECT_VERSION_PATCH} ;
    rdfs:comment \"\"\"Decodes an order ${order} Ambisonic scene (${channels} channels in ACN order) to binaural stereo for headphones, with a magnitude-least-squares decoder designed from the built-in head-related filters and their shaping; yaw, pitch and roll turn the listener's head, without clicks. A change of set, filter length or shaping designs a new decoder off the audio thread and crossfades to it. Sample rates 5.5 to 88.2 kHz; the latency port reports the decoder's lag.\"\"\" ;
    lv2:optionalFeature lv2:hardRTCapable , work:schedule ;
    lv2:extensionData work:interface ;
    lv2:port ")
  set(index 0)
  math(EXPR last "${channels} - 1")
  foreach(channel RANGE 0 ${last})
    string(APPEND ttl "[
        a lv2:InputPort , lv2:AudioPort ;
        lv2:index ${index} ;
        lv2:symbol \"acn_${channel}\" ;
        lv2:name \"ACN ${channel}\"
    ] , ")
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(ear left right)
    if(ear STREQUAL "left")
      set(name "Left ear")
    else()
      set(name "Right ear")
    endif()
    string(APPEND ttl "[
        a lv2:OutputPort , lv2:AudioPort ;
        lv2:index ${index} ;
        lv2:symbol \"${ear}\" ;
        lv2:name \"${name}\"
    ] , ")
    math(EXPR index "${index} + 1")
  endforeach()
  foreach(control IN LISTS controls)
    string(REPLACE "|" ";" fields "${control}")
    list(GET fields 0 name)
    list(GET fields 1 symbol)
    list(GET fields 2 default)
    list(GET fields 3 minimum)
    list(GET fields 4 maximum)
    list(GET fields 5 unit)
    list(GET fields 6 properties)
    list(GET fields 7 comment)
    string(APPEND ttl "[
        a lv2:InputPort , lv2:ControlPort ;
        lv2:index ${index} ;
        lv2:symbol \"${symbol}\" ;
        lv2:name \"${name}\" ;
")
    if(NOT comment STREQUAL "")
      string(APPEND ttl "        rdfs:comment \"${comment}\" ;\n")
    endif()
    if(NOT properties STREQUAL "")
      string(APPEND ttl "        lv2:portProperty ${properties} ;\n")
    endif()
    if(symbol STREQUAL "hrir_set")
      string(APPEND ttl "        lv2:scalePoint [ rdfs:label \"Set 0 (normal pinna)\" ; rdf:value 0 ] ,
                       [ rdfs:label \"Set 1 (large pinna)\" ; rdf:value 1 ] ;\n")
    elseif(symbol STREQUAL "format")
      string(APPEND ttl "        lv2:scalePoint [ rdfs:label \"AmbiX (ACN, SN3D)\" ; rdf:value 0 ] ,
                       [ rdfs:label \"N3D (ACN)\" ; rdf:value 1 ] ,
                       [ rdfs:label \"FuMa (first order)\" ; rdf:value 2 ] ;\n")
    endif()
    if(NOT unit STREQUAL "")
      string(APPEND ttl "        units:unit ${unit} ;\n")
    endif()
    string(APPEND ttl "        lv2:default ${default} ;
        lv2:minimum ${minimum} ;
        lv2:maximum ${maximum}
    ] , ")
    math(EXPR index "${index} + 1")
  endforeach()
  math(EXPR tracking "${index} + 1")
  string(APPEND ttl "[
        a lv2:OutputPort , lv2:ControlPort ;
        lv2:index ${index} ;
        lv2:symbol \"latency\" ;
        lv2:name \"Latency\" ;
        lv2:portProperty lv2:reportsLatency , lv2:integer ;
        lv2:designation lv2:latency ;
        lv2:minimum 0 ;
        lv2:maximum 4096 ;
        units:unit units:frame
    ] , [
        a lv2:OutputPort , lv2:ControlPort ;
        lv2:index ${tracking} ;
        lv2:symbol \"tracking\" ;
        lv2:name \"Head tracking\" ;
        rdfs:comment \"1: the OSC receiver listens, 0: off, -1: the port could not be opened (in use).\" ;
        lv2:portProperty lv2:integer , lv2:enumeration ;
        lv2:minimum -1 ;
        lv2:maximum 1 ;
        lv2:scalePoint [ rdfs:label \"Could not listen\" ; rdf:value -1 ] ,
                       [ rdfs:label \"Off\" ; rdf:value 0 ] ,
                       [ rdfs:label \"Listening\" ; rdf:value 1 ]
    ] .
")
endforeach()
file(CONFIGURE OUTPUT ${PAVISTO_LV2_AMBISONIC_BUNDLE}/manifest.ttl CONTENT "${manifest}" @ONLY)
file(CONFIGURE OUTPUT ${PAVISTO_LV2_AMBISONIC_BUNDLE}/ambisonic_decoders.ttl CONTENT "${ttl}" @ONLY)

install(DIRECTORY ${PAVISTO_LV2_AMBISONIC_BUNDLE} DESTINATION ${PAVISTO_LV2_INSTALL_DIR}
  USE_SOURCE_PERMISSIONS COMPONENT lv2)
