# The fuzz targets: name, source (without .cpp) and the library it reads
# through. fuzz/CMakeLists.txt builds them; scripts/fuzz lists them with
#   cmake -P fuzz/FuzzTargets.cmake
set(TAMO_FUZZ_TARGETS
  mil_program     MilProgramFuzzer     platform_coreml
  weight_blob     WeightBlobFuzzer     platform_coreml
  bundle          BundleFuzzer         platform_coreml
  metadata_json   MetadataJsonFuzzer   platform_coreml
  vocabulary      VocabularyFuzzer     velora_asr
  result_json     ResultJsonFuzzer     velora_asr
  http_headers    HttpHeadersFuzzer    velora_download
  audio_file      AudioFileFuzzer      velora_shared
  mel_frontend    MelFrontEndFuzzer    velora_shared
  meeting_store   MeetingStoreFuzzer   tamo_core
  people_json     PeopleJsonFuzzer     tamo_core
  settings        SettingsFuzzer       tamo_core
  calendar        CalendarFileFuzzer   platform_calendar
  update_manifest ManifestFuzzer       tamo_update
  release_archive ReleaseArchiveFuzzer tamo_update
  update_version  UpdateVersionFuzzer  tamo_core
  notes_answer    NotesAnswerFuzzer    tamo_notes
  sample_file     SampleFileFuzzer     tamo_capture
  arpa_model      ArpaModelFuzzer      velora_asr
  bpe_tokenizer   BpeTokenizerFuzzer   velora_asr
  ctc_tokenizer   CtcTokenizerFuzzer   velora_asr
  custom_vocabulary CustomVocabularyFuzzer velora_asr
  sentencepiece_model SentencePieceModelFuzzer velora_tts_pockettts
  pockettts_voice PocketTtsVoiceFuzzer velora_tts_pockettts
  japanese_dictionary JapaneseDictionaryFuzzer velora_tts_rorudivur
  pinyin_dictionary PinyinDictionaryFuzzer velora_tts_rorudivur
  mandarin_hmm    MandarinHmmFuzzer    velora_tts_rorudivur
  mandarin_lexicon MandarinLexiconFuzzer velora_tts_rorudivur
  rorudivur_json  RorudiVurJsonFuzzer  velora_tts_rorudivur
  safetensors     SafetensorsFuzzer    velora_tts_chatterbox
  chatterbox_tokenizer ChatterboxTokenizerFuzzer velora_tts_chatterbox
  chatterbox_nano_tokenizer ChatterboxNanoTokenizerFuzzer velora_tts_chatterbox
  neutts_tokenizer NeuTtsTokenizerFuzzer velora_tts_neutts
  ssml            SsmlFuzzer           velora_tts_ssml
  text_processing TextProcessingFuzzer text_processing
  luxtts_g2p      LuxTtsG2pFuzzer      velora_tts_luxtts
  supertonic_config SupertonicConfigFuzzer velora_tts_supertonic3
  tessan          TessanFuzzer         velora_decision_tessan
  nemotron        NemotronFuzzer       velora_asr
)

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  list(LENGTH TAMO_FUZZ_TARGETS count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 3)
    list(GET TAMO_FUZZ_TARGETS ${i} name)
    message(NOTICE "${name}")
  endforeach()
endif()
