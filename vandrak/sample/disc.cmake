# vandrak's folder on a disc, "cdrom0:\VANDR\": the program's descriptor,
# its IOP image and seven module descriptors, and GAME.DIR and GAME.WAD
# written from the sample's sources. Both sample discs (build/disc and
# build/disc-vandrak) take these mkdisc arguments.
set(VANDRAK_SAMPLE_DIR ${CMAKE_BINARY_DIR}/vandrak-sample)
set(VANDRAK_SAMPLE_FILES ${VANDRAK_SAMPLE_DIR}/GAME.DIR ${VANDRAK_SAMPLE_DIR}/GAME.WAD)
set(VANDRAK_DISC_ARGS
  --program "VANDR/VANDRAK.ELF=vandrak"
  --iop-image "VANDR/IOPRP243.IMG"
  --file "VANDR/GAME.DIR=${VANDRAK_SAMPLE_DIR}/GAME.DIR"
  --file "VANDR/GAME.WAD=${VANDRAK_SAMPLE_DIR}/GAME.WAD")
foreach(m SIO2MAN MTAPMAN PADMAN LIBSD SPNDL SDRDRV TVSND)
  list(APPEND VANDRAK_DISC_ARGS --module "VANDR/${m}.IRX=${m}")
endforeach()
